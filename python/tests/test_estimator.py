"""AdaptiveFeatureClassifier against quorl-afc: the same model bytes, the same
classifications, and the estimator's errors."""

import _thread
import copy
import json
import pickle
import threading
import time
import zlib

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

import quorl
from conftest import held_out_documents, tool_confidences, training_documents

# (tool options, estimator parameters): the settings tables of the golden
# test and a few more.
SETTINGS = [
    ([], {}),
    (["--fuzzy"], {"fuzzy": True}),
    (["--use-strs"], {"use_strs": True}),
    (["--max-features", "150", "--concepts", "10", "--min-class-entropy", "0.35"],
     {"max_features": 150, "concepts": 10, "min_class_entropy": 0.35}),
    (["--words-end", "0", "--min-feature-len", "3", "--use-digits=0"],
     {"words_end": 0, "min_feature_len": 3, "use_digits": False}),
    (["--words-begin=0", "--store-strs=0", "--concepts", "0"], {"words_begin": False, "store_strs": False, "concepts": 0}),
    (["--use-strs", "--fuzzy-len", "2"], {"use_strs": True, "fuzzy_len": 2}),
    (["--relative-ranking", "--share-weighting", "--prune-weightless"],
     {"relative_ranking": True, "share_weighting": True, "prune_weightless": True}),
]


def as_str(path):
    return path.read_bytes().decode("utf-8")


@pytest.fixture(scope="module")
def trained(corpus, tool, tmp_path_factory):
    """{settings index: (tool model path, estimator fitted on str texts)}."""
    paths, labels = training_documents(corpus)
    out = {}
    for i, (options, params) in enumerate(SETTINGS):
        model = tmp_path_factory.mktemp("models") / f"m{i}.qafm"
        tool("train", corpus / "train", "-o", model, *options)
        clf = quorl.AdaptiveFeatureClassifier(**params).fit([as_str(p) for p in paths], labels)
        out[i] = (model, clf)
    return out


@pytest.mark.parametrize("index", range(len(SETTINGS)))
def test_model_bytes_equal_the_tool(trained, corpus, index, tmp_path):
    model, clf = trained[index]
    assert clf.model_bytes_ == model.read_bytes()
    clf.save(tmp_path / "saved.qafm")
    assert (tmp_path / "saved.qafm").read_bytes() == model.read_bytes()
    # The same documents as bytes and as paths train the same model.
    paths, labels = training_documents(corpus)
    params = SETTINGS[index][1]
    for documents, jobs in (([p.read_bytes() for p in paths], 1), (paths, 3)):
        assert quorl.AdaptiveFeatureClassifier(n_jobs=jobs, **params).fit(documents, labels).model_bytes_ == \
            clf.model_bytes_


@pytest.mark.parametrize("index", [0, 1, len(SETTINGS) - 1])
def test_classifications_equal_the_tool(trained, corpus, tool, index):
    model, clf = trained[index]
    paths = held_out_documents(corpus)
    expected = tool_confidences(tool, model, paths)
    for documents in (paths, [p.read_bytes() for p in paths]):
        predicted = clf.predict(documents)
        scores = clf.decision_function(documents)
        for path, label, row in zip(paths, predicted, scores):
            best, confidences = expected[str(path)]
            assert label == best, path
            assert [round(float(v), 6) for v in row] == pytest.approx(
                [confidences[c] for c in clf.classes_], abs=1.5e-6), path
    # The document without evidence gets no class, as in the tool.
    none = corpus / "test" / "xx" / "none.txt"
    assert expected[str(none)][0] is None
    assert clf.predict([none])[0] is None
    assert quorl.AdaptiveFeatureClassifier(no_evidence_label="?").fit(["abc abc"], ["a"]).predict(["123"])[0] == "?"


def test_load_reads_the_tools_model(trained, corpus):
    model, clf = trained[3]
    loaded = quorl.AdaptiveFeatureClassifier.load(model)
    assert loaded.get_params()["max_features"] == 150 and loaded.get_params()["concepts"] == 10
    assert loaded.get_params()["min_class_entropy"] == pytest.approx(0.35)
    assert list(loaded.classes_) == list(clf.classes_) and loaded.model_bytes_ == model.read_bytes()
    documents = held_out_documents(corpus)
    np.testing.assert_array_equal(loaded.decision_function(documents), clf.decision_function(documents))
    # Refitted with the settings read from the model: the same bytes again.
    paths, labels = training_documents(corpus)
    assert quorl.AdaptiveFeatureClassifier(**loaded.get_params()).fit(paths, labels).model_bytes_ == clf.model_bytes_


def test_pickle_and_deepcopy_go_through_the_model(trained, corpus):
    _, clf = trained[1]
    documents = held_out_documents(corpus)
    for other in (pickle.loads(pickle.dumps(clf)), copy.deepcopy(clf)):
        assert other.model_bytes_ == clf.model_bytes_
        assert other.get_params() == clf.get_params()
        np.testing.assert_array_equal(other.decision_function(documents), clf.decision_function(documents))


def test_labels_of_any_hashable_kind():
    texts = ["red red apple", "green green pear", "red apple pie", "green pear tree"]
    for labels, classes in (([2, 10, 2, 10], [2, 10]), ([("a", 1), ("b", 2)] * 2, None)):
        clf = quorl.AdaptiveFeatureClassifier().fit(texts, labels)
        assert list(clf.predict(["red apple", "green pear"])) == [labels[0], labels[1]]
        if classes:
            assert list(clf.classes_) == classes
    # 10 sorts before 2 as a name: class id 1 is "10", as the tool's folders.
    assert quorl.AdaptiveFeatureClassifier().fit(texts, [2, 10, 2, 10]).class_names_ == ["10", "2"]
    with pytest.raises(ValueError, match="same name"):
        quorl.AdaptiveFeatureClassifier().fit(texts, [1, "1", 1, "1"])


def test_n_jobs_gives_the_one_thread_result(trained, corpus):
    _, clf = trained[1]
    documents = [p.read_bytes() for p in held_out_documents(corpus)] * 15
    one = clf.decision_function(documents, n_jobs=1)
    for jobs in (2, 4, 7):
        np.testing.assert_array_equal(clf.decision_function(documents, n_jobs=jobs), one)
    assert list(clf.predict(documents, n_jobs=4)) == list(clf.predict(documents))


def test_the_lock_is_released_while_classifying(trained, corpus):
    _, clf = trained[1]
    documents = [p.read_bytes() for p in held_out_documents(corpus)] * 600
    ticks = []
    running = threading.Event()

    def count():
        running.set()
        while running.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=count)
    thread.start()
    running.wait()
    start = time.perf_counter()
    clf.predict(documents)
    end = time.perf_counter()
    running.clear()
    thread.join()
    # The other thread kept running during the call (a held lock would have
    # stopped it for the whole call; on a loaded machine it may run rarely).
    during = [t for t in ticks if start < t < end]
    assert len(during) >= 3


def test_explain_shows_the_features(trained, corpus, tool, tmp_path):
    model, clf = trained[0]
    document = corpus / "test" / "de" / "000.txt"
    result = clf.explain(document.read_text("utf-8"))
    assert result["class"] == "de" and result["features"]
    for f in result["features"]:
        assert result["text"][f["start"]:f["end"]] == f["text"] and f["class"] in clf.classes_ and f["weight"] > 0
    assert set(result["confidences"]) == set(clf.classes_)
    # The page is the tool's own.
    tool("explain", "-m", model, "-o", tmp_path / "page.html", document)
    assert clf.explain_page(document) == (tmp_path / "page.html").read_text("utf-8")
    # Offsets count characters of the str, also beyond the 16-bit range.
    text = "\U0001F600 " + document.read_text("utf-8")
    for f in clf.explain(text)["features"]:
        assert text[f["start"]:f["end"]] == f["text"]


def test_errors(trained, corpus, tmp_path):
    _, clf = trained[0]
    with pytest.raises(NotFittedError):
        quorl.AdaptiveFeatureClassifier().predict(["text"])
    cases = [
        (lambda: clf.predict("one text"), TypeError, "single str"),
        (lambda: clf.predict(42), TypeError, "collection"),
        (lambda: clf.predict(["ok", 3]), TypeError, "document 1: expected str, bytes or a path"),
        (lambda: clf.predict(["ok"], n_jobs=0), ValueError, "n_jobs"),
        (lambda: quorl.AdaptiveFeatureClassifier().fit(["a", "b"], ["x"]), ValueError, "differ in length"),
        (lambda: quorl.AdaptiveFeatureClassifier(max_features="many").fit(["a"], ["x"]), TypeError, "max_features"),
        (lambda: quorl.AdaptiveFeatureClassifier(min_feature_len=0).fit(["a"], ["x"]), ValueError,
         "min_feature_len must be"),
        (lambda: quorl.AdaptiveFeatureClassifier(words_end=70000).fit(["a"], ["x"]), ValueError, "words_end"),
        (lambda: quorl.AdaptiveFeatureClassifier().fit(["a"], [""]), ValueError, "empty"),
        (lambda: quorl.AdaptiveFeatureClassifier().fit(["a"], ["x\ny"]), ValueError, "control"),
        (lambda: clf.predict([tmp_path / "missing.txt"]), quorl.QuorlError, "missing.txt"),
        (lambda: quorl.AdaptiveFeatureClassifier().fit([tmp_path / "missing.txt"], ["x"]), quorl.QuorlError,
         "missing.txt"),
        (lambda: quorl.AdaptiveFeatureClassifier.load(tmp_path / "missing.qafm"), FileNotFoundError, ""),
        (lambda: quorl.AdaptiveFeatureClassifier.from_bytes("text"), TypeError, "bytes"),
    ]
    for call, error, text in cases:
        with pytest.raises(error, match=text):
            call()


def test_a_damaged_model_is_an_exception(trained):
    _, clf = trained[1]
    good = clf.model_bytes_
    damaged = [b"", b"QAFM", good[:7], good[:40], good[: len(good) // 2], good[:-1], good + b"x",
               good[:12] + b"\xff\xff\xff\x7f" + good[16:]]
    rng = np.random.default_rng(5)
    for _ in range(150):
        b = bytearray(good)
        i = int(rng.integers(0, len(b) - 4))
        b[i] ^= 1 << int(rng.integers(0, 8))
        damaged.append(bytes(b))
        # The same damage under a checksum that holds, so that the readers
        # behind the checksum see it.
        b[-4:] = zlib.crc32(bytes(b[:-4])).to_bytes(4, "little")
        damaged.append(bytes(b))
    refused = 0
    for bytes_ in damaged:
        try:
            loaded = quorl.AdaptiveFeatureClassifier.from_bytes(bytes_)
        except (quorl.ModelFormatError, quorl.QuorlError):
            refused += 1
            continue
        # What loads classifies without crashing.
        loaded.predict(["ein kleiner Text", "a small text"])
    assert refused >= 8


def test_ctrl_c_stops_a_long_call(trained, corpus):
    _, clf = trained[1]
    documents = [p.read_bytes() for p in held_out_documents(corpus)] * 8000
    paths, labels = training_documents(corpus)
    # Enough text that fuzzy training outlasts the timer by far (about 1 s).
    texts = [p.read_text("utf-8") for p in paths] * 160
    for call in (lambda: clf.predict(documents, n_jobs=2),
                 lambda: quorl.AdaptiveFeatureClassifier(fuzzy=True).fit(texts, labels * 160)):
        timer = threading.Timer(0.3, _thread.interrupt_main)
        start = time.perf_counter()
        timer.start()
        finished = False
        with pytest.raises(KeyboardInterrupt):
            call()
            finished = True
            time.sleep(5)  # the call ended before the signal: wait for it here
        timer.join()
        assert not finished and time.perf_counter() - start < 30
    # The estimator still works afterwards.
    assert len(clf.predict(documents[:10])) == 10


def test_predict_proba_is_the_tools_calibration(corpus, tool, tmp_path):
    model = tmp_path / "calibrated.qafm"
    tool("train", corpus / "train", "-o", model, "--calibrate", "--validation-fraction", "0.3")
    clf = quorl.AdaptiveFeatureClassifier.load(model)
    assert clf.calibrated_
    paths = held_out_documents(corpus)
    done = tool("classify", "-m", model, "--probabilities", "--format", "json", *paths)
    expected = {json.loads(l)["path"]: json.loads(l)["confidences"] for l in done.stdout.decode().splitlines()}
    proba = clf.predict_proba(paths)
    for path, row in zip(paths, proba):
        assert list(row) == pytest.approx([expected[str(path)][c] for c in clf.classes_], abs=1.5e-6)
    # Without a calibration: the confidences divided by their sum.
    plain = quorl.AdaptiveFeatureClassifier().fit(paths[:40], [p.parent.name for p in paths[:40]])
    assert not plain.calibrated_
    rows = plain.predict_proba(paths)
    np.testing.assert_allclose(rows.sum(axis=1), 1.0, rtol=1e-6)


def test_str_and_its_utf8_file_classify_the_same(trained, corpus):
    _, clf = trained[1]
    base = [p.read_text("utf-8") for p in held_out_documents(corpus)[::7]
            if p.name not in ("utf16.txt", "latin1.txt")]
    texts = base + ["caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", "\u043f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440",
                    "\U0001F600 smile \U0001F600 und das Haus", "\ufeffder die das", "", "x" * 5]
    as_bytes = [t.encode("utf-8") for t in texts]
    np.testing.assert_array_equal(clf.decision_function(texts), clf.decision_function(as_bytes))
    np.testing.assert_array_equal(clf.decision_function(texts, n_jobs=3), clf.decision_function(as_bytes))
    # Unpaired surrogates stay, as in a UTF-16 file.
    assert clf.decision_function(["a \ud800 b"]).shape == (1, len(clf.classes_))
