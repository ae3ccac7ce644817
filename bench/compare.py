#!/usr/bin/python3
"""Side-by-side comparison of quorl-afc with fastText and scikit-learn.

Usage: compare.py --tool build/quorl-afc [--split DIR]... [FOLDER]... [--work DIR]

--split DIR is a corpus already split: DIR/train/<class>/... and
DIR/test/<class>/... (the main job's language corpus). A FOLDER is a labelled
folder: one subfolder per class, its documents the files below it,
recursively; its documents are split 70/30 per class with a fixed seed.
Every system trains on the same training part and is tested on the same test
part of each corpus.

Each training and each classification is one process, run under
/usr/bin/time -v for its peak resident memory; its wall time is taken around
the process. Classification speed
is test documents per second of the whole command, model load and reading of
the documents included; the best of --repeat runs counts, for every system
alike. quorl-afc reads the documents from their files (paths on standard
input); fastText reads one file of all test documents, each on one line, made
beforehand; scikit-learn reads the files named in a listing and starts an
interpreter and the library first.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time


def class_files(folder):
    """{class: sorted file paths} of a labelled folder."""
    classes = sorted(d for d in os.listdir(folder) if os.path.isdir(os.path.join(folder, d)))
    docs = {}
    for c in classes:
        files = []
        for root, _, names in os.walk(os.path.join(folder, c)):
            files += [os.path.join(root, n) for n in names]
        docs[c] = sorted(files)
    return docs


def split(docs, seed):
    rng = random.Random(seed)
    train, test = [], []
    for c in sorted(docs):
        files = list(docs[c])
        rng.shuffle(files)
        k = int(round(len(files) * 0.7))
        train += [(c, f) for f in files[:k]]
        test += [(c, f) for f in files[k:]]
    return train, test


def pairs(docs):
    return [(c, f) for c in sorted(docs) for f in docs[c]]


class Failed(Exception):
    pass


def timed(cmd, stdin=None):
    """Runs cmd under /usr/bin/time -v; returns (stdout, wall seconds, peak KiB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name] + cmd, stdin=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        secs = time.perf_counter() - start
        if p.returncode != 0:
            sys.stderr.write(p.stderr[-4000:])
            raise Failed(" ".join(cmd))
        t = tf.read()
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", t).group(1))
    return p.stdout, secs, peak


def best_of(repeat, cmd, stdin_path=None):
    """The fastest of `repeat` runs: (stdout, seconds, peak KiB of that run)."""
    best = None
    for _ in range(repeat):
        if stdin_path:
            with open(stdin_path) as f:
                r = timed(cmd, stdin=f)
        else:
            r = timed(cmd)
        if best is None or r[1] < best[1]:
            best = r
    return best


def metrics(gold, pred, classes):
    acc = sum(g == p for g, p in zip(gold, pred)) / max(1, len(gold))
    f1s = []
    for c in classes:
        tp = sum(g == c and p == c for g, p in zip(gold, pred))
        fp = sum(g != c and p == c for g, p in zip(gold, pred))
        fn = sum(g == c and p != c for g, p in zip(gold, pred))
        f1s.append(2 * tp / (2 * tp + fp + fn) if tp + fp + fn else 0.0)
    return acc, sum(f1s) / max(1, len(f1s))


def text_of(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


class Run:
    """What one system did on one corpus."""

    def __init__(self, name, pred, train_s, train_kb, cls_s, cls_kb, size):
        self.name, self.pred = name, pred
        self.train_s, self.train_kb, self.cls_s, self.cls_kb, self.size = train_s, train_kb, cls_s, cls_kb, size


def quorl(tool, work, train, test, job_counts, repeat):
    """quorl-afc: one training, then classification with each job count."""
    tdir = os.path.join(work, "quorl-train")
    for i, (c, f) in enumerate(train):
        os.makedirs(os.path.join(tdir, c), exist_ok=True)
        os.symlink(os.path.abspath(f), os.path.join(tdir, c, "%06d" % i))
    model = os.path.join(work, "quorl.model")
    _, train_s, train_kb = timed([tool, "train", tdir, "-o", model])
    listing = os.path.join(work, "quorl-test.txt")
    with open(listing, "w") as f:
        f.write("".join(os.path.abspath(p) + "\n" for _, p in test))
    runs = []
    for jobs in job_counts:
        out, cls_s, cls_kb = best_of(repeat, [tool, "classify", "-m", model, "--format", "tsv", "--jobs", str(jobs),
                                              "-"], listing)
        by_path = {}
        for line in out.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            cols = line.split("\t")
            by_path[cols[0]] = cols[1]
        pred = [by_path.get(os.path.abspath(p), "") for _, p in test]
        runs.append(Run("quorl-afc, %d job%s" % (jobs, "" if jobs == 1 else "s"), pred, train_s, train_kb, cls_s,
                        cls_kb, os.path.getsize(model)))
    return runs


def fasttext(work, train, test, threads, repeat):
    tr, te = os.path.join(work, "ft-train.txt"), os.path.join(work, "ft-test.txt")
    if not os.path.exists(tr):
        with open(tr, "w") as f:
            f.write("".join("__label__%s %s\n" % (c, " ".join(text_of(p).split())) for c, p in train))
        with open(te, "w") as f:
            f.write("".join(" ".join(text_of(p).split()) + "\n" for _, p in test))
    prefix = os.path.join(work, "ft-%d" % threads)
    _, train_s, train_kb = timed(["fasttext", "supervised", "-input", tr, "-output", prefix, "-thread", str(threads)])
    out, cls_s, cls_kb = best_of(repeat, ["fasttext", "predict", prefix + ".bin", te])
    pred = [l.strip().replace("__label__", "") for l in out.splitlines()]
    return Run("fastText, %d thread%s" % (threads, "" if threads == 1 else "s"), pred, train_s, train_kb, cls_s,
               cls_kb, os.path.getsize(prefix + ".bin"))


SKLEARN = r'''
import pickle, sys
from sklearn.feature_extraction.text import TfidfVectorizer
from sklearn.naive_bayes import MultinomialNB
from sklearn.svm import LinearSVC
from sklearn.pipeline import make_pipeline
mode, kind, listing, model = sys.argv[1:5]
rows = [l.rstrip("\n").split("\t", 1) for l in open(listing, encoding="utf-8")]
texts = [open(p, "rb").read().decode("utf-8", "replace") for _, p in rows]
if mode == "train":
    clf = MultinomialNB() if kind == "nb" else LinearSVC()
    pipe = make_pipeline(TfidfVectorizer(analyzer="char_wb", ngram_range=(1, 4)), clf)
    pipe.fit(texts, [c for c, _ in rows])
    with open(model, "wb") as f:
        pickle.dump(pipe, f)
else:
    with open(model, "rb") as f:
        pipe = pickle.load(f)
    sys.stdout.write("".join(p + "\n" for p in pipe.predict(texts)))
'''


def sklearn(work, train, test, kind, repeat):
    script = os.path.join(work, "sk.py")
    tr, te = os.path.join(work, "sk-train.tsv"), os.path.join(work, "sk-test.tsv")
    if not os.path.exists(script):
        with open(script, "w") as f:
            f.write(SKLEARN)
        for rows, path in ((train, tr), (test, te)):
            with open(path, "w") as f:
                f.write("".join("%s\t%s\n" % (c, p) for c, p in rows))
    model = os.path.join(work, "sk-%s.pkl" % kind)
    _, train_s, train_kb = timed(["/usr/bin/python3", script, "train", kind, tr, model])
    out, cls_s, cls_kb = best_of(repeat, ["/usr/bin/python3", script, "predict", kind, te, model])
    name = "sklearn char_wb 1-4 TF-IDF + " + ("MultinomialNB" if kind == "nb" else "LinearSVC")
    return Run(name, out.split("\n")[:len(test)], train_s, train_kb, cls_s, cls_kb, os.path.getsize(model))


def machine():
    cpu = "unknown cpu"
    with open("/proc/cpuinfo") as f:
        m = re.search(r"model name\s*:\s*(.*)", f.read())
        if m:
            cpu = m.group(1).strip()
    with open("/proc/meminfo") as f:
        mem = int(re.search(r"MemTotal:\s*(\d+)", f.read()).group(1)) / 1024 / 1024
    return "%s, %d cores, %.0f GiB, %s" % (cpu, os.cpu_count() or 1, mem, os.uname().release)


def compare(label, train, test, tool, work, repeat):
    classes = sorted({c for c, _ in train} | {c for c, _ in test})
    train_bytes = sum(os.path.getsize(p) for _, p in train)
    cores = os.cpu_count() or 1
    print("## %s: %d classes, %d training documents (%d bytes), %d test documents" %
          (label, len(classes), len(train), train_bytes, len(test)))
    print()
    job_counts = sorted({1, cores} | {n for n in (2, 4, 8) if n < cores})
    runs = quorl(tool, work, train, test, job_counts, repeat)
    peers = []
    for make in (lambda: fasttext(work, train, test, 1, repeat), lambda: fasttext(work, train, test, cores, repeat),
                 lambda: sklearn(work, train, test, "nb", repeat), lambda: sklearn(work, train, test, "svm", repeat)):
        try:
            peers.append(make())
        except Failed as e:
            print("(failed: %s)" % e)
    gold = [c for c, _ in test]
    hdr = ("system", "accuracy", "macro-F1", "train s", "classify s", "docs/s", "model bytes", "train peak MiB",
           "classify peak MiB")
    print("| " + " | ".join(hdr) + " |")
    print("|" + "---|" * len(hdr))
    shown = [runs[0], runs[-1]] if len(runs) > 1 else runs
    for r in shown + peers:
        acc, f1 = metrics(gold, r.pred, classes)
        print("| %s | %.4f | %.4f | %.2f | %.3f | %.0f | %d | %.1f | %.1f |" %
              (r.name, acc, f1, r.train_s, r.cls_s, len(test) / max(r.cls_s, 1e-9), r.size, r.train_kb / 1024,
               r.cls_kb / 1024))
    print()
    q = runs[0]
    qdps = len(test) / max(q.cls_s, 1e-9)
    print("Ratios of quorl-afc (1 job) to each peer (training time: lower is better; docs/s and memory as stated):")
    print()
    for r in peers:
        print("- %s: training time %.3fx, docs/s %.2fx, training peak memory %.2fx, model size %.3fx" %
              (r.name, q.train_s / max(r.train_s, 1e-9), qdps / (len(test) / max(r.cls_s, 1e-9)),
               q.train_kb / max(r.train_kb, 1), q.size / max(r.size, 1)))
    print()
    print("Targets:")
    print()
    ft = next((r for r in peers if r.name == "fastText, 1 thread"), None)
    if ft:
        tr = q.train_s / max(ft.train_s, 1e-9)
        cr = qdps / (len(test) / max(ft.cls_s, 1e-9))
        print("- training time / fastText's (1 thread): %.3f (target at most 0.5: %s)" % (tr, ok(tr <= 0.5)))
        print("- docs/s / fastText's: %.2f (target at least 2: %s)" % (cr, ok(cr >= 2)))
    for r in runs[1:]:
        jobs = int(r.name.split(", ")[1].split()[0])
        s = q.cls_s / max(r.cls_s, 1e-9)
        print("- %d jobs / 1 job, docs/s: %.2f (target at least %.1f: %s)" % (jobs, s, 0.7 * jobs, ok(s >= 0.7 * jobs)))
    m = q.train_kb * 1024 / max(train_bytes, 1)
    print("- training peak memory / training text: %.2f (target at most 4: %s)" % (m, ok(m <= 4)))
    print()


def ok(b):
    return "met" if b else "NOT met"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--split", action="append", default=[], help="a corpus with train/ and test/ parts")
    ap.add_argument("folders", nargs="*", help="labelled folders, split 70/30")
    ap.add_argument("--work", help="scratch folder (emptied; default: a new temporary folder, removed at the end)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--repeat", type=int, default=3, help="classification runs per system, the fastest counts")
    a = ap.parse_args()
    if not a.split and not a.folders:
        ap.error("nothing to compare on")
    scratch = a.work or tempfile.mkdtemp(prefix="quorl-compare-")
    tool = os.path.abspath(a.tool)
    print("machine: %s" % machine())
    print()
    try:
        corpora = [(d, pairs(class_files(os.path.join(d, "train"))), pairs(class_files(os.path.join(d, "test"))))
                   for d in a.split]
        corpora += [(d,) + split(class_files(d), a.seed) for d in a.folders]
        for label, train, test in corpora:
            work = os.path.join(scratch, "corpus")
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            compare(label, train, test, tool, work, a.repeat)
    finally:
        if not a.work:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
