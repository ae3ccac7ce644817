"""quorl.dask on a real local cluster: two worker processes on 127.0.0.1,
started and stopped here."""

import faulthandler

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
import dask.bag as db
import dask.dataframe as dd
from distributed import Client, LocalCluster
from sklearn.model_selection import GridSearchCV, StratifiedKFold

import quorl
import quorl.dask
from conftest import held_out_documents, training_documents


@pytest.fixture(scope="module")
def client():
    # Bounded in time: a cluster that hangs ends the test run after two
    # minutes with every thread's stack, instead of waiting for ever.
    faulthandler.dump_traceback_later(120, exit=True)
    cluster = LocalCluster(n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", worker_dashboard_address=None, silence_logs=40)
    c = Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close(timeout=30)
        cluster.close(timeout=30)
        faulthandler.cancel_dump_traceback_later()


@pytest.fixture(scope="module")
def fitted(corpus):
    paths, labels = training_documents(corpus)
    return quorl.AdaptiveFeatureClassifier(fuzzy=True).fit([p.read_text("utf-8") for p in paths], labels)


def test_a_bag_gives_the_single_process_result(client, fitted, corpus):
    paths = held_out_documents(corpus) * 4
    texts = [p.read_bytes() for p in paths]
    for documents in (texts, [str(p) for p in paths]):
        items = documents if isinstance(documents[0], bytes) else [__import__("pathlib").Path(p) for p in documents]
        bag = db.from_sequence(items, npartitions=7)
        assert quorl.dask.predict(fitted, bag, client).compute() == list(fitted.predict(items))
    rows = quorl.dask.decision_function(fitted, db.from_sequence(texts, npartitions=5), client).compute()
    np.testing.assert_array_equal(np.array(rows), fitted.decision_function(texts))
    # The model went to both workers once: one payload for all the runs.
    assert len(quorl.dask._shipped) == 1
    for future in quorl.dask._shipped.values():
        assert len(client.who_has(future)[future.key]) == 2
    # One load per worker, however many partitions, threads and runs.
    loads = client.run(quorl.dask.loaded_models)
    assert len(loads) == 2
    for per_model in loads.values():
        assert all(n == 1 for n in per_model.values())


def test_a_dataframe_column_gives_the_single_process_result(client, fitted, corpus):
    texts = [p.read_bytes().decode("utf-8", "replace") for p in held_out_documents(corpus)] * 3
    frame = pd.DataFrame({"id": range(len(texts)), "text": texts})
    ddf = dd.from_pandas(frame, npartitions=6)
    labels = quorl.dask.predict(fitted, ddf["text"], client).compute()
    assert list(labels.index) == list(frame.index)
    assert list(labels) == list(fitted.predict(texts))
    scores = quorl.dask.decision_function(fitted, ddf["text"], client).compute()
    assert list(scores.columns) == [str(c) for c in fitted.classes_]
    np.testing.assert_array_equal(scores.to_numpy(), fitted.decision_function(texts))
    with pytest.raises(TypeError, match="text column"):
        quorl.dask.predict(fitted, ddf, client)


def test_rules_on_the_cluster(client):
    from test_rules import RULES
    rules = quorl.RuleClassifier.from_file(RULES, classes={1: "invoice", 2: "complaint", 3: "news"})
    texts = ["Rechnungsnummer 1, Betrag fällig", "eine Beschwerde", "Newsletter abmelden", "nichts"] * 5
    assert quorl.dask.predict(rules, db.from_sequence(texts, npartitions=3), client).compute() == \
        list(rules.predict(texts))


def test_the_settings_search_equals_grid_search(client, corpus):
    paths, labels = training_documents(corpus)
    texts = [p.read_text("utf-8") for p in paths]
    grid = {"max_features": [30, 2000], "words_end": [0, 1]}
    result = quorl.dask.search(quorl.AdaptiveFeatureClassifier(), grid, texts, labels, cv=3, client=client)
    local = GridSearchCV(quorl.AdaptiveFeatureClassifier(), grid, cv=StratifiedKFold(3)).fit(texts, labels)
    assert result["params"] == list(local.cv_results_["params"])
    np.testing.assert_allclose(result["mean_test_score"], local.cv_results_["mean_test_score"])
    assert result["best_params"] == local.best_params_
    assert result["best_estimator"].model_bytes_ == local.best_estimator_.model_bytes_
    # scikit-learn's own search through joblib's Dask backend works too.
    import joblib
    with joblib.parallel_backend("dask"):
        on_cluster = GridSearchCV(quorl.AdaptiveFeatureClassifier(), grid, cv=StratifiedKFold(3), n_jobs=-1)
        on_cluster.fit(texts, labels)
    np.testing.assert_allclose(on_cluster.cv_results_["mean_test_score"], local.cv_results_["mean_test_score"])


def test_unfitted_and_wrong_collections(client):
    from sklearn.exceptions import NotFittedError
    with pytest.raises(NotFittedError):
        quorl.dask.predict(quorl.AdaptiveFeatureClassifier(), db.from_sequence(["a"]), client)
    with pytest.raises(TypeError, match="dask.bag"):
        quorl.dask.predict(quorl.AdaptiveFeatureClassifier().fit(["a b"], ["x"]), ["a"], client)
