"""Classification with quorl on a Dask cluster (the ``distributed``
scheduler).

The estimator (its model bytes, labels and parameters) is sent to every
worker once, with ``Client.scatter(..., broadcast=True)``; each worker
process loads the model once, the first time it needs it, and each of its
threads classifies with a classifier of its own that shares that load, kept
for the later partitions of this and every later run with the same model:
a thread never shares a classifier, and a model is never sent twice. The
partitions are classified where they are, and the results keep the order and
the partitioning of the input: collected, they equal what ``predict`` gives
in one process.

    from distributed import Client
    import dask.bag as db
    import quorl, quorl.dask

    client = Client("tcp://scheduler:8786")
    clf = quorl.AdaptiveFeatureClassifier.load("lang.model")
    labels = quorl.dask.predict(clf, db.from_sequence(texts, npartitions=64)).compute()

Works with any estimator of this package (AdaptiveFeatureClassifier,
RuleClassifier); documents are what they take (str, bytes, paths; a path
must name a file that the workers can read).
"""

import hashlib
import pickle
import threading

import numpy as np
import pandas as pd

_loads_lock = threading.Lock()
_estimators = {}  # model key -> the estimator of this process
_loads = {}  # model key -> number of loads of the model in this process


def _client(client):
    if client is not None:
        return client
    from distributed import get_client
    return get_client()


# (client id, digest of the payload) -> the future of the payload on the
# cluster. Held here so that the data stays on the workers for later runs
# with the same model (it is not sent again) until release() or the end of
# the client.
_shipped = {}
_shipped_lock = threading.Lock()


def _ship(estimator, client):
    """The estimator on every worker: (future, key)."""
    from sklearn.utils.validation import check_is_fitted
    if not hasattr(estimator, "rules"):
        check_is_fitted(estimator, "model_bytes_")
    payload = pickle.dumps(estimator, protocol=pickle.HIGHEST_PROTOCOL)
    digest = (client.id, hashlib.sha256(payload).hexdigest())
    with _shipped_lock:
        future = _shipped.get(digest)
        if future is None or future.status != "finished":
            future = _shipped[digest] = client.scatter(payload, broadcast=True, hash=True)
    return future, future.key


def release(client=None):
    """Drops the models this process sent to the cluster of the client."""
    client = _client(client)
    with _shipped_lock:
        for digest in [d for d in _shipped if d[0] == client.id]:
            _shipped.pop(digest).release()


def _estimator(payload, key):
    """This process's estimator of the model, made once: its model is loaded
    once, and each thread that classifies with it takes a classifier of its
    own that shares the loaded model (the estimator's pool)."""
    with _loads_lock:
        estimator = _estimators.get(key)
        if estimator is None:
            estimator = pickle.loads(payload)
            estimator.n_jobs = 1
            if hasattr(estimator, "model_bytes_"):
                estimator._handle()
            else:
                estimator.fit()
            _estimators[key] = estimator
            _loads[key] = _loads.get(key, 0) + 1
    return estimator


def loaded_models():
    """{model key: number of times this process loaded the model} (1 after any
    number of runs); run it on the workers with
    ``client.run(quorl.dask.loaded_models)``."""
    with _loads_lock:
        return dict(_loads)


def _predict_part(documents, payload, key, method):
    estimator = _estimator(payload, key)
    documents = list(documents)
    if not documents:
        return []
    # The partition as one NumPy array: it travels as one object, where a
    # list would be serialized item by item.
    return getattr(estimator, method)(documents)


def _predict_series(series, payload, key, method):
    estimator = _estimator(payload, key)
    if method == "predict":
        if len(series) == 0:
            return pd.Series([], index=series.index, dtype=object, name=series.name)
        return pd.Series(list(estimator.predict(list(series))), index=series.index, dtype=object, name=series.name)
    columns = [str(c) for c in _classes(estimator)]
    values = getattr(estimator, method)(list(series)) if len(series) else np.zeros((0, len(columns)))
    return pd.DataFrame(values, index=series.index, columns=columns)


def _classes(estimator):
    if not hasattr(estimator, "classes_"):
        estimator.fit()
    return estimator.classes_


def _run(estimator, collection, client, method):
    import dask.bag
    import dask.dataframe
    client = _client(client)
    future, key = _ship(estimator, client)
    if isinstance(collection, dask.bag.Bag):
        return collection.map_partitions(_predict_part, future, key, method)
    if isinstance(collection, dask.dataframe.Series):
        if method == "predict":
            meta = pd.Series([], dtype=object, name=collection.name)
        else:
            meta = pd.DataFrame({str(c): pd.Series([], dtype=np.float32 if method == "decision_function"
                                                   else np.float64) for c in _classes(estimator)})
        return collection.map_partitions(_predict_series, future, key, method, meta=meta)
    if isinstance(collection, dask.dataframe.DataFrame):
        raise TypeError("give the text column of the dask.dataframe (frame['text']), not the whole frame")
    raise TypeError(f"expected a dask.bag.Bag or a dask.dataframe.Series, got {type(collection).__name__}")


def predict(estimator, collection, client=None):
    """The labels of the documents of a ``dask.bag`` (a bag of labels) or of a
    text column of a ``dask.dataframe`` (a Series of labels, same index), as
    a lazy collection to ``compute``. ``client``: the distributed client
    (default: the current one)."""
    return _run(estimator, collection, client, "predict")


def decision_function(estimator, collection, client=None):
    """The confidences: for a bag, one row (NumPy array, ``classes_`` order)
    per document; for a Series, a DataFrame with one column per class (named
    ``str(label)``)."""
    return _run(estimator, collection, client, "decision_function")


def predict_proba(estimator, collection, client=None):
    """As ``decision_function``, with ``predict_proba``."""
    return _run(estimator, collection, client, "predict_proba")


def _trial(data, estimator_bytes, params, train, test):
    X, y = pickle.loads(data)
    estimator = pickle.loads(estimator_bytes)
    estimator.set_params(**params)
    estimator.fit([X[i] for i in train], [y[i] for i in train])
    return estimator.score([X[i] for i in test], [y[i] for i in test])


def search(estimator, param_grid, X, y, cv=3, client=None):
    """A settings search on the cluster: every combination of ``param_grid``
    (as scikit-learn's ParameterGrid reads it) is trained and scored on every
    fold of ``cv`` (an int for StratifiedKFold without shuffling, or a
    splitter), one task per (combination, fold); the documents go to every
    worker once. Returns a dict: ``params`` (the combinations),
    ``mean_test_score``, ``split_scores`` (combination x fold), ``best_params``,
    ``best_score`` and ``best_estimator`` (refitted on all of X, y here).
    The scores are those that GridSearchCV gives with the same cv (the
    estimator's ``score``: accuracy)."""
    from sklearn.base import clone
    from sklearn.model_selection import ParameterGrid, StratifiedKFold, check_cv
    client = _client(client)
    X, y = list(X), list(y)
    if len(X) != len(y):
        raise ValueError(f"X and y differ in length: {len(X)} documents, {len(y)} labels")
    splitter = StratifiedKFold(n_splits=cv) if isinstance(cv, int) else check_cv(cv, y, classifier=True)
    folds = [(list(train), list(test)) for train, test in splitter.split(np.zeros(len(y)), y)]
    grid = list(ParameterGrid(param_grid))
    data = client.scatter(pickle.dumps((X, y), protocol=pickle.HIGHEST_PROTOCOL), broadcast=True, hash=True)
    base = client.scatter(pickle.dumps(clone(estimator), protocol=pickle.HIGHEST_PROTOCOL), broadcast=True, hash=True)
    futures = [client.submit(_trial, data, base, params, train, test, pure=False)
               for params in grid for train, test in folds]
    scores = np.array(client.gather(futures), dtype=float).reshape(len(grid), len(folds))
    means = scores.mean(axis=1)
    best = int(np.argmax(means))
    best_estimator = clone(estimator).set_params(**grid[best]).fit(X, y)
    return {"params": grid, "mean_test_score": means, "split_scores": scores, "best_params": grid[best],
            "best_score": float(means[best]), "best_estimator": best_estimator}
