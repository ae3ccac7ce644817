"""Speed of the Python package against the tool, and of quorl.dask on 4 local
workers against 1. Not a test: it prints figures (best of several runs,
alternating the two sides of each comparison) and the load of the machine.

  1. predict: AdaptiveFeatureClassifier.predict on a list of in-memory texts
     (str) against `quorl-afc classify --jobs 1` on the same documents as
     files, both on the same model (trained by the tool). The tool's time is
     its whole process (start-up and model load included, as a user of the
     tool pays it); predict's is the call alone (the model already loaded,
     as in a program that classifies more than once). Both are also shown on
     the same footing: the tool's time less its time on one document.
  2. cluster: quorl.dask.predict of a bag of paths on a
     distributed.LocalCluster of 4 worker processes (one thread each)
     against one of 1 worker, started side by side on 127.0.0.1.

Usage: python3 bench/python_bench.py --tool build/quorl-afc --corpus DIR
       [--repeat N] [--cluster-repeat N] [--runs N]
DIR holds train/<class>/ and test/<class>/ (the main job's corpus).
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import quorl


def documents(folder):
    out = []
    for cls in sorted(pathlib.Path(folder).iterdir()):
        out.extend(sorted(p for p in cls.rglob("*") if p.is_file()))
    return out


def tool_seconds(tool, model, list_file):
    start = time.perf_counter()
    with open(list_file, "rb") as stdin:
        subprocess.run([tool, "classify", "-m", model, "--jobs", "1", "-"], stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--repeat", type=int, default=10, help="times the test part is repeated for predict")
    ap.add_argument("--cluster-repeat", type=int, default=100, help="times the test part is repeated on the cluster")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--skip-cluster", action="store_true")
    args = ap.parse_args()

    print(f"load average at start: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
    corpus = pathlib.Path(args.corpus)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quorl-bench-"))
    model = scratch / "lang.model"
    subprocess.run([args.tool, "train", corpus / "train", "-o", model], check=True, stderr=subprocess.DEVNULL)
    clf = quorl.AdaptiveFeatureClassifier.load(model)
    paths = documents(corpus / "test") * args.repeat
    texts = [p.read_bytes().decode("utf-8") for p in paths]
    size = sum(len(p.read_bytes()) for p in paths)
    list_file = scratch / "paths.txt"
    list_file.write_text("".join(f"{p}\n" for p in paths))
    one_file = scratch / "one.txt"
    one_file.write_text(f"{paths[0]}\n")

    tool_t, tool_one, py_t = [], [], []
    clf.predict(texts[:100])
    for _ in range(args.runs):
        tool_t.append(tool_seconds(args.tool, model, list_file))
        tool_one.append(tool_seconds(args.tool, model, one_file))
        start = time.perf_counter()
        clf.predict(texts)
        py_t.append(time.perf_counter() - start)
    n = len(texts)
    t, fixed, p = min(tool_t), min(tool_one), min(py_t)
    print(f"\npredict: {n} documents ({size / 1e6:.1f} MB) of {corpus}/test (x{args.repeat}), best of {args.runs}")
    print(f"  quorl-afc classify --jobs 1, whole process: {t:.3f} s, {n / t:.0f} docs/s")
    print(f"  quorl-afc on one document (start-up, model load, exit): {fixed:.3f} s")
    print(f"  quorl-afc less that fixed part:            {t - fixed:.3f} s, {n / (t - fixed):.0f} docs/s")
    print(f"  predict on in-memory str texts:            {p:.3f} s, {n / p:.0f} docs/s")
    print(f"  predict / tool (whole process): {t / p:.2f} x;  predict / tool less fixed part: {(t - fixed) / p:.2f} x")
    threads = {}
    for _ in range(args.runs):
        for jobs in (1, 4):
            start = time.perf_counter()
            clf.predict(texts, n_jobs=jobs)
            threads.setdefault(jobs, []).append(time.perf_counter() - start)
    print(f"  predict n_jobs=4 against n_jobs=1: {min(threads[1]) / min(threads[4]):.2f} x")
    print(f"  load average now: {os.getloadavg()[0]:.1f}")

    if args.skip_cluster:
        return
    import dask.bag as db
    from distributed import Client, LocalCluster
    from quorl import dask as quorl_dask

    # The bag is read on the workers: 64 manifest files of paths (one path a
    # line) read with dask.bag.read_text, as a large corpus is handed to a
    # cluster. (A bag made with from_sequence carries its items inside the
    # task graph, which the client then builds and sends: about 8 s for
    # 360,000 paths, whatever the number of workers.)
    big = documents(corpus / "test") * args.cluster_repeat
    partitions = 64
    manifests = scratch / "manifests"
    manifests.mkdir()
    share = -(-len(big) // partitions)
    for i in range(partitions):
        (manifests / f"{i:03d}.txt").write_text("".join(f"{p}\n" for p in big[i * share:(i + 1) * share]))

    def bag():
        return db.read_text(str(manifests / "*.txt")).map(str.rstrip).map(pathlib.Path)

    clusters = {}
    for workers in (1, 4):
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address="127.0.0.1:0", silence_logs=40)
        clusters[workers] = (cluster, Client(cluster, set_as_default=False))
    times = {1: [], 4: []}
    expected = clf.predict(big).tolist()
    try:
        for c in clusters.values():  # the model on the workers, each thread's classifier made
            quorl_dask.predict(clf, bag(), c[1]).compute(scheduler=c[1].get)
        for _ in range(max(2, args.runs // 2)):
            for workers, (cluster, client) in clusters.items():
                start = time.perf_counter()
                result = quorl_dask.predict(clf, bag(), client).compute(scheduler=client.get)
                times[workers].append(time.perf_counter() - start)
                assert result == expected
    finally:
        for cluster, client in clusters.values():
            client.close()
            cluster.close()
    one, four = min(times[1]), min(times[4])
    print(f"\ncluster: {len(big)} paths of {corpus}/test (x{args.cluster_repeat}) read from {partitions} manifests, "
          f"best of {len(times[1])}")
    print(f"  1 worker:  {one:.2f} s, {len(big) / one:.0f} docs/s")
    print(f"  4 workers: {four:.2f} s, {len(big) / four:.0f} docs/s")
    print(f"  speed-up: {one / four:.2f} x")
    print(f"  load average now: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
