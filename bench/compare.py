#!/usr/bin/python3
"""Side-by-side comparison of quorl-afc with fastText and scikit-learn.

Usage: compare.py --tool build/quorl-afc [--split DIR]... [FOLDER]... [--work DIR] [--repeat N]
                  [--quorl-options="..."]...

--quorl-options adds a quorl-afc row trained once with those train options
(say --quorl-options="--autotune"; the validation part of --autotune comes out
of the training part, so the test part stays unseen) and classified once.
For the defaults and each such row it prints eval's expected calibration
error on the test part and what train printed (autotune's trial count, its
validation figures and the settings it chose).

--split DIR is a corpus already split: DIR/train/<class>/... and
DIR/test/<class>/... (the main job's language corpus). A FOLDER is a labelled
folder: one subfolder per class, its documents the files below it,
recursively; its documents are split 70/30 per class with a fixed seed.
Every system trains on the same training part and is tested on the same test
part of each corpus.

Each training and each classification is one process, run under
/usr/bin/time -v for its peak resident memory; its wall time is taken around
the process. The commands of one kind run in turn, --repeat rounds, and the
fastest run of each counts, so that a change of the machine's load during
the run touches every system alike; the load average is printed before and
after. Classification speed is test documents per second of the whole
command, model load and reading of the documents included.

quorl-afc is measured reading one file per document (paths on standard
input) and reading one file with a document per line (--lines, the file
fastText reads), each with 1, 2, 4, 8 and all cores' jobs; its training with
the same --jobs counts (the models must be the same bytes) and with --fuzzy.
Every form and job count must give the same classes. The jobs table gives
each count's speed-up over one job as a share of N (the N-efficiency) beside
the most that Amdahl's law allows it: the time of a run without documents
(start-up, model load, teardown) counts as serial, the rest as divided
evenly among the jobs. --no-peers leaves fastText and scikit-learn out.
fastText reads the file
of lines (made beforehand, whitespace collapsed); scikit-learn reads the
files named in a listing and starts an interpreter and the library first.
"""
import argparse
import json
import os
import random
import re
import shlex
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


def round_robin(commands, repeat):
    """Runs every command `repeat` times, one after the other in turn (so that
    a change of the machine's load touches all alike); returns, per name, the
    fastest run (stdout, seconds, peak KiB)."""
    best = {}
    for _ in range(repeat):
        for name, cmd, stdin_path in commands:
            if stdin_path:
                with open(stdin_path) as f:
                    r = timed(cmd, stdin=f)
            else:
                r = timed(cmd)
            if name not in best or r[1] < best[name][1]:
                best[name] = r
    return best


def tsv_classes(out):
    """The class column of classify's tsv output, in output order."""
    return [line.split("\t")[1] if "\t" in line else "" for line in out.splitlines()
            if line.strip() and not line.startswith("#")]


def job_counts(cores):
    return sorted({1, cores} | {n for n in (2, 4, 8) if n < cores})


def prepare_quorl(tool, work, train, test):
    """Links the training documents into class folders, writes the test path
    listing and the test lines (one document a line, as fastText reads)."""
    tdir = os.path.join(work, "quorl-train")
    for i, (c, f) in enumerate(train):
        os.makedirs(os.path.join(tdir, c), exist_ok=True)
        os.symlink(os.path.abspath(f), os.path.join(tdir, c, "%06d" % i))
    edir = os.path.join(work, "quorl-test")
    for i, (c, f) in enumerate(test):
        os.makedirs(os.path.join(edir, c), exist_ok=True)
        os.symlink(os.path.abspath(f), os.path.join(edir, c, "%06d" % i))
    listing = os.path.join(work, "quorl-test.txt")
    with open(listing, "w") as f:
        f.write("".join(os.path.abspath(p) + "\n" for _, p in test))
    return tdir, listing, edir


def quorl_train(tool, work, tdir, cores, repeat):
    """Training with every job count, alternating, best of `repeat`; the
    models must be the same bytes. Then fuzzy training with 1 and all jobs.
    Returns {jobs: (seconds, peak KiB)}, {jobs: fuzzy (seconds, peak KiB)}
    and the model paths."""
    commands = []
    for jobs in job_counts(cores):
        commands.append((("exact", jobs), [tool, "train", tdir, "-o", os.path.join(work, "q-%d.model" % jobs),
                                           "--jobs", str(jobs)], None))
    for jobs in sorted({1, cores}):
        commands.append((("fuzzy", jobs), [tool, "train", tdir, "-o", os.path.join(work, "qf-%d.model" % jobs),
                                           "--fuzzy", "--jobs", str(jobs)], None))
    best = round_robin(commands, repeat)
    models = {}
    for (kind, jobs), _, _ in commands:
        with open(os.path.join(work, ("q-%d.model" if kind == "exact" else "qf-%d.model") % jobs), "rb") as f:
            models.setdefault(kind, set()).add(f.read())
    for kind, distinct in models.items():
        if len(distinct) != 1:
            raise Failed("quorl-afc train --jobs N wrote different %s models" % kind)
    exact = {jobs: best[("exact", jobs)][1:] for (kind, jobs), _, _ in commands if kind == "exact"}
    fuzzy = {jobs: best[("fuzzy", jobs)][1:] for (kind, jobs), _, _ in commands if kind == "fuzzy"}
    return exact, fuzzy, os.path.join(work, "q-1.model"), os.path.join(work, "qf-1.model")


def calibration_note(tool, model, test_dir):
    """eval's expected calibration error of a model on the test folder, of
    its calibrated probabilities when it has them, else of its confidences."""
    p = subprocess.run([tool, "eval", "-m", model, "--format", "json", test_dir], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if p.returncode != 0:
        return "eval failed: " + p.stderr.strip()[-200:]
    c = json.loads(p.stdout)["calibration"]
    return "ECE %.4f (%s, %d decided, %d undecided)" % (c["expected_calibration_error"], c["stated"], c["decided"],
                                                        c["undecided"])


def fasttext_files(work, train, test):
    tr, te = os.path.join(work, "ft-train.txt"), os.path.join(work, "ft-test.txt")
    if not os.path.exists(tr):
        with open(tr, "w") as f:
            f.write("".join("__label__%s %s\n" % (c, " ".join(text_of(p).split())) for c, p in train))
        with open(te, "w") as f:
            f.write("".join(" ".join(text_of(p).split()) + "\n" for _, p in test))
    return tr, te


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


def sklearn_files(work, train, test):
    script = os.path.join(work, "sk.py")
    tr, te = os.path.join(work, "sk-train.tsv"), os.path.join(work, "sk-test.tsv")
    if not os.path.exists(script):
        with open(script, "w") as f:
            f.write(SKLEARN)
        for rows, path in ((train, tr), (test, te)):
            with open(path, "w") as f:
                f.write("".join("%s\t%s\n" % (c, p) for c, p in rows))
    return script, tr, te


def compare(label, train, test, tool, work, repeat, summary, extra=(), peers_too=True):
    classes = sorted({c for c, _ in train} | {c for c, _ in test})
    train_bytes = sum(os.path.getsize(p) for _, p in train)
    test_bytes = sum(os.path.getsize(p) for _, p in test)
    cores = os.cpu_count() or 1
    print("## %s: %d classes, %d training documents (%d bytes), %d test documents (%.0f bytes on average)" %
          (label, len(classes), len(train), train_bytes, len(test), test_bytes / max(1, len(test))))
    print()
    print("load before: %s" % load())
    tdir, listing, edir = prepare_quorl(tool, work, train, test)
    ft_train, ft_test = fasttext_files(work, train, test)
    script, sk_train, sk_test = sklearn_files(work, train, test)

    # Training, each system and setting alternating with the others.
    q_exact, q_fuzzy, model, fmodel = quorl_train(tool, work, tdir, cores, repeat)
    peer_train = {}
    train_commands = []
    for threads in sorted({1, cores}) if peers_too else ():
        train_commands.append((("ft", threads), ["fasttext", "supervised", "-input", ft_train, "-output",
                                                 os.path.join(work, "ft-%d" % threads), "-thread", str(threads)],
                               None))
    for kind in ("nb", "svm") if peers_too else ():
        train_commands.append((("sk", kind), ["/usr/bin/python3", script, "train", kind, sk_train,
                                              os.path.join(work, "sk-%s.pkl" % kind)], None))
    try:
        peer_train = round_robin(train_commands, 1)
    except Failed as e:
        print("(failed: %s)" % e)

    # Classification, every command in turn, best of `repeat`.
    jobs = job_counts(cores)
    cls = []
    for j in jobs:
        cls.append((("files", j), [tool, "classify", "-m", model, "--jobs", str(j), "-"], listing))
        cls.append((("lines", j), [tool, "classify", "-m", model, "--jobs", str(j), "--lines", ft_test], None))
    cls.append((("fuzzy files", 1), [tool, "classify", "-m", fmodel, "--jobs", "1", "-"], listing))
    cls.append((("fuzzy lines", 1), [tool, "classify", "-m", fmodel, "--jobs", "1", "--lines", ft_test], None))
    # The part no job count divides: start-up, model load and teardown,
    # from runs without documents.
    empty = os.path.join(work, "empty.txt")
    open(empty, "w").close()
    cls.append((("files", 0), [tool, "classify", "-m", model, "-"], empty))
    cls.append((("lines", 0), [tool, "classify", "-m", model, "--lines", empty], None))
    for threads in sorted({1, cores}):
        if ("ft", threads) in peer_train:
            cls.append((("ft", threads), ["fasttext", "predict", os.path.join(work, "ft-%d.bin" % threads), ft_test],
                        None))
    for kind in ("nb", "svm"):
        if ("sk", kind) in peer_train:
            cls.append((("sk", kind), ["/usr/bin/python3", script, "predict", kind, sk_test,
                                       os.path.join(work, "sk-%s.pkl" % kind)], None))
    best = round_robin(cls, repeat)
    print("load after: %s" % load())
    print()

    gold = [c for c, _ in test]
    n = len(test)

    def dps(key):
        return n / max(best[key][1], 1e-9)

    # Every form and job count must give the same classes.
    reference = tsv_classes(best[("files", 1)][0])
    for key in best:
        if key[0] in ("files", "lines") and key[1] > 0 and tsv_classes(best[key][0]) != reference:
            raise Failed("quorl-afc %s --jobs %d classifies differently from files with one job" % key)

    rows = []
    size = os.path.getsize(model)
    for key, name in ((("files", 1), "quorl-afc, files, 1 job"), (("lines", 1), "quorl-afc, lines, 1 job"),
                      (("files", cores), "quorl-afc, files, %d jobs" % cores),
                      (("lines", cores), "quorl-afc, lines, %d jobs" % cores)):
        t = q_exact[1] if key[1] == 1 else q_exact[cores]
        rows.append(Run(name + (" (train --jobs %d)" % key[1] if key[1] != 1 else ""), tsv_classes(best[key][0]),
                        t[0], t[1], best[key][1], best[key][2], size))
    fsize = os.path.getsize(fmodel)
    rows.append(Run("quorl-afc --fuzzy, files, 1 job", tsv_classes(best[("fuzzy files", 1)][0]), q_fuzzy[1][0],
                    q_fuzzy[1][1], best[("fuzzy files", 1)][1], best[("fuzzy files", 1)][2], fsize))
    # Further quorl-afc rows (--quorl-options): trained once with those
    # options, classified once with one job.
    notes = ["- defaults: " + calibration_note(tool, model, edir)]
    for i, options in enumerate(extra):
        qx = os.path.join(work, "qx-%d.model" % i)
        train_out, train_s, train_kb = timed([tool, "train", tdir, "-o", qx] + shlex.split(options))
        with open(listing) as f:
            out, cls_s, cls_kb = timed([tool, "classify", "-m", qx, "--jobs", "1", "-"], stdin=f)
        rows.append(Run("quorl-afc %s, files, 1 job" % options, tsv_classes(out), train_s, train_kb, cls_s, cls_kb,
                        os.path.getsize(qx)))
        # What train printed on standard output: autotune's trial count,
        # validation figures and chosen settings.
        chosen = "; ".join(line.strip() for line in train_out.splitlines() if line.strip())
        notes.append("- `%s`: %s%s" % (options, calibration_note(tool, qx, edir), "; " + chosen if chosen else ""))
    peers = []
    for threads in sorted({1, cores}):
        key = ("ft", threads)
        if key in best:
            out = best[key][0]
            peers.append(Run("fastText, %d thread%s" % (threads, "" if threads == 1 else "s"),
                             [l.strip().replace("__label__", "") for l in out.splitlines()], peer_train[key][1],
                             peer_train[key][2], best[key][1], best[key][2],
                             os.path.getsize(os.path.join(work, "ft-%d.bin" % threads))))
    for kind, name in (("nb", "MultinomialNB"), ("svm", "LinearSVC")):
        key = ("sk", kind)
        if key in best:
            peers.append(Run("sklearn char_wb 1-4 TF-IDF + " + name, best[key][0].split("\n")[:n],
                             peer_train[key][1], peer_train[key][2], best[key][1], best[key][2],
                             os.path.getsize(os.path.join(work, "sk-%s.pkl" % kind))))
    hdr = ("system", "accuracy", "macro-F1", "train s", "classify s", "docs/s", "model bytes", "train peak MiB",
           "classify peak MiB")
    print("| " + " | ".join(hdr) + " |")
    print("|" + "---|" * len(hdr))
    for r in rows + peers:
        acc, f1 = metrics(gold, r.pred, classes)
        print("| %s | %.4f | %.4f | %.2f | %.3f | %.0f | %d | %.1f | %.1f |" %
              (r.name, acc, f1, r.train_s, r.cls_s, n / max(r.cls_s, 1e-9), r.size, r.train_kb / 1024,
               r.cls_kb / 1024))
    print()
    print("quorl-afc on the test part: expected calibration error (eval, 10 bins over the decided documents), and "
          "what train printed:")
    print()
    print("\n".join(notes))
    print()

    print("quorl-afc jobs (classification; the same classes for every form and count):")
    print()
    print("| jobs | files docs/s | x 1 job | N-efficiency | Amdahl's bound | peak MiB | lines docs/s | x 1 job | "
          "N-efficiency | Amdahl's bound | peak MiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    serial = {form: min(best[(form, 0)][1], best[(form, 1)][1]) for form in ("files", "lines")}

    def bound(form, j):
        """The most N jobs can give over one with the serial part of a run
        without documents and the rest divided evenly, as N-efficiency."""
        t1 = best[(form, 1)][1]
        return t1 / (serial[form] + (t1 - serial[form]) / j) / j

    for j in jobs:
        cells = []
        for form in ("files", "lines"):
            x = dps((form, j)) / dps((form, 1))
            cells.append("%.0f | %.2f | %.2f | %.2f | %.1f" %
                         (dps((form, j)), x, x / j, bound(form, j), best[(form, j)][2] / 1024))
        print("| %d | %s |" % (j, " | ".join(cells)))
    print()
    print("Serial part (a run without documents): files %.1f ms, lines %.1f ms; all documents with 1 job: "
          "files %.1f ms, lines %.1f ms." % (serial["files"] * 1e3, serial["lines"] * 1e3,
                                             best[("files", 1)][1] * 1e3, best[("lines", 1)][1] * 1e3))
    print()
    print("quorl-afc train --jobs (the same model bytes for every count):")
    print()
    print("| jobs | train s | x 1 job | peak MiB |")
    print("|---|---|---|---|")
    for j in jobs:
        print("| %d | %.2f | %.2f | %.1f |" % (j, q_exact[j][0], q_exact[1][0] / max(q_exact[j][0], 1e-9),
                                              q_exact[j][1] / 1024))
    for j in sorted(q_fuzzy):
        print("| %d, --fuzzy | %.2f | %.2f | %.1f |" % (j, q_fuzzy[j][0], q_fuzzy[1][0] / max(q_fuzzy[j][0], 1e-9),
                                                       q_fuzzy[j][1] / 1024))
    print()

    ft = next((r for r in peers if r.name == "fastText, 1 thread"), None)
    print("Targets (quorl-afc against fastText with one thread):")
    print()
    if ft:
        ft_dps = n / max(ft.cls_s, 1e-9)
        print("- training time / fastText's: %.3f (target at most 0.5: %s)" %
              (q_exact[1][0] / max(ft.train_s, 1e-9), ok(q_exact[1][0] <= 0.5 * ft.train_s)))
        for form in ("files", "lines"):
            r = dps((form, 1)) / ft_dps
            print("- %s, 1 job, docs/s / fastText's: %.2f (target at least 2: %s)" % (form, r, ok(r >= 2)))
    for form in ("files", "lines"):
        for j in jobs[1:]:
            s = dps((form, j)) / dps((form, 1))
            print("- %s, %d jobs / 1 job: %.2f = %.2f N (target at least 0.7 N: %s)" %
                  (form, j, s, s / j, ok(s >= 0.7 * j)))
    for j in jobs[1:]:
        s = q_exact[1][0] / max(q_exact[j][0], 1e-9)
        print("- train --jobs %d / 1 job: %.2f = %.2f N (target at least 0.6 N up to %d classes: %s)" %
              (j, s, s / j, len(classes), ok(s >= 0.6 * min(j, len(classes)))))
    fz = q_fuzzy[1][0] / max(q_exact[1][0], 1e-9)
    print("- fuzzy training / exact training: %.2f (target at most 5: %s)" % (fz, ok(fz <= 5)))
    fd = dps(("fuzzy files", 1))
    print("- fuzzy classification, files, 1 job: %.0f docs/s (target at least 1000: %s)" % (fd, ok(fd >= 1000)))
    m = q_exact[1][1] * 1024 / max(train_bytes, 1)
    print("- training peak memory / training text, 1 job: %.2f (target at most 4 from 10 MB: %s)" %
          (m, ok(m <= 4) if train_bytes >= 10e6 else "corpus under 10 MB"))
    mj = best[("files", cores)][2] / max(best[("files", 1)][2], 1)
    print("- classification peak memory, %d jobs / 1 job: %.2f (target at most 1.2 plus documents in flight: %s)" %
          (cores, mj, ok(mj <= 1.2)))
    print()
    if ft:
        summary.append((label, n, test_bytes / max(1, n), q_exact[1][0] / max(ft.train_s, 1e-9),
                        dps(("files", 1)), dps(("lines", 1)), n / max(ft.cls_s, 1e-9),
                        {j: dps(("files", j)) / dps(("files", 1)) for j in jobs},
                        {j: dps(("lines", j)) / dps(("lines", 1)) for j in jobs}))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def machine():
    cpu = "unknown cpu"
    with open("/proc/cpuinfo") as f:
        m = re.search(r"model name\s*:\s*(.*)", f.read())
        if m:
            cpu = m.group(1).strip()
    with open("/proc/meminfo") as f:
        mem = int(re.search(r"MemTotal:\s*(\d+)", f.read()).group(1)) / 1024 / 1024
    return "%s, %d cores, %.0f GiB, %s" % (cpu, os.cpu_count() or 1, mem, os.uname().release)


def ok(b):
    return "met" if b else "NOT met"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--split", action="append", default=[], help="a corpus with train/ and test/ parts")
    ap.add_argument("folders", nargs="*", help="labelled folders, split 70/30")
    ap.add_argument("--work", help="scratch folder (emptied; default: a new temporary folder, removed at the end)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs per command (classification, and quorl-afc's training), the fastest counts")
    ap.add_argument("--no-peers", action="store_true", help="quorl-afc only: no fastText or scikit-learn runs")
    ap.add_argument("--quorl-options", action="append", default=[],
                    help="a further quorl-afc row trained with these train options, as one argument "
                         "(--quorl-options=\"--autotune\")")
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
        summary = []
        for label, train, test in corpora:
            work = os.path.join(scratch, "corpus")
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            name = "languages (the main job's corpus)" if label in a.split else os.path.basename(label.rstrip("/"))
            compare(name, train, test, tool, work, a.repeat, summary, a.quorl_options, not a.no_peers)
        if summary:
            cores = os.cpu_count() or 1
            js = [j for j in (4, 8) if j <= cores]
            print("## Summary (quorl-afc, 1 job, against fastText, 1 thread)")
            print()
            print("| corpus | documents (test) | avg bytes | train vs fastText | docs/s files | docs/s lines | "
                  "fastText docs/s | files vs fastText | lines vs fastText | " +
                  " | ".join("--jobs %d files, lines" % j for j in js) + " |")
            print("|" + "---|" * (9 + len(js)))
            for label, n, avg, tr, fdps, ldps, ftdps, fj, lj in summary:
                print("| %s | %d | %.0f | %.2fx time | %.0f | %.0f | %.0f | %.2fx | %.2fx | " %
                      (label, n, avg, tr, fdps, ldps, ftdps, fdps / ftdps, ldps / ftdps) +
                      " | ".join("%.2fx (%.2f N), %.2fx (%.2f N)" % (fj[j], fj[j] / j, lj[j], lj[j] / j)
                                 for j in js if j in fj) + " |")
            print()
    finally:
        if not a.work:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
