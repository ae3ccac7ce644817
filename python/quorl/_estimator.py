"""quorl.AdaptiveFeatureClassifier: the Adaptive Feature Classifier as a
scikit-learn estimator."""

import os

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

from . import _quorl
from ._documents import (as_document_list, check_jobs, explain_features, read_file,
                         write_atomically)

# Python parameter -> the option of `quorl-afc train` that sets it.
SETTINGS = {
    "max_features": "max-features",
    "min_feature_len": "min-feature-len",
    "max_feature_len": "max-feature-len",
    "min_freq": "min-freq",
    "words_begin": "words-begin",
    "words_end": "words-end",
    "store_strs": "store-strs",
    "use_strs": "use-strs",
    "fuzzy_len": "fuzzy-len",
    "fuzzy": "fuzzy",
    "fzy_threshold": "fzy-threshold",
    "concepts": "concepts",
    "use_digits": "use-digits",
    "min_word_len": "min-word-len",
    "min_class_entropy": "min-class-entropy",
    "uncapped_concentration": "uncapped-concentration",
    "share_weighting": "share-weighting",
    "prune_weightless": "prune-weightless",
    "relative_ranking": "relative-ranking",
    "log_odds_scoring": "log-odds-scoring",
    "all_lengths": "all-lengths",
    "sublinear_counts": "sublinear-counts",
    "back_off": "back-off",
    "discriminative_weights": "discriminative-weights",
    "discriminative_rate": "discriminative-rate",
    "discriminative_svm": "discriminative-svm",
    "discriminative_prior": "discriminative-prior",
}
DEFAULTS = {param: value for param, value in
            ((p, _quorl.defaults()[o]) for p, o in SETTINGS.items())}
_D = DEFAULTS


def _label_name(label):
    """The class name that a label gets in the model file."""
    name = label if isinstance(label, str) else str(label)
    if name == "":
        raise ValueError("a label must not be empty as text (the model file names every class)")
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        raise ValueError(f"label {label!r}: control characters cannot name a class in the model file")
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError(f"label {label!r} is not valid text (lone surrogate)") from None
    return name


def _setting_text(param, value, default):
    """The option value of a setting, checked for its type."""
    if isinstance(default, bool):
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{param} must be a bool, got {type(value).__name__}")
        return "1" if value else "0"
    if isinstance(default, int):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
            raise TypeError(f"{param} must be an int, got {type(value).__name__}")
        if value < 0:
            raise ValueError(f"{param} must not be negative, got {value}")
        return str(int(value))
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{param} must be a number, got {type(value).__name__}")
    if not np.isfinite(value):
        raise ValueError(f"{param} must be finite, got {value}")
    return repr(float(value))


class AdaptiveFeatureClassifier(ClassifierMixin, BaseEstimator):
    """The Adaptive Feature Classifier of QuorlAFC20_8 as a scikit-learn
    classifier of texts.

    Every setting of the classifier is a parameter, with the library's
    default; they mean what the options of ``quorl-afc train`` of the same
    name mean (``max_features`` is ``--max-features``, and so on). Training
    does what ``quorl-afc train`` does on class folders named after the
    labels, and ``save`` writes the same model file byte for byte.

    Documents (``X``) are ``str`` (the text itself), ``bytes`` (the bytes of
    a file, read as the tool reads a file) or paths (``os.PathLike``, read
    from the file). Labels are any hashable values; each is named in the
    model file by ``str(label)`` (a ``str`` by itself), and these names
    must differ. The classes get their ids 1..K in the byte order of their
    names, as the tool gives them to its class folders.

    Parameters besides the settings:

    n_jobs : int, default 1
        Threads that ``fit``, ``predict`` and ``decision_function`` use (-1:
        one per core); classifying, each thread has a classifier of its own
        sharing one loaded model. The model and the results do not depend on
        it.
    no_evidence_label : default None
        What ``predict`` gives for a document without evidence (its class
        scores are all 0), for which the tool gives no class.

    Attributes after ``fit`` or ``load``: ``classes_`` (the labels, sorted),
    ``model_bytes_`` (the model file), ``class_names_`` (the model's class
    names by class id).
    """

    def __init__(self, max_features=_D["max_features"], min_feature_len=_D["min_feature_len"],
                 max_feature_len=_D["max_feature_len"], min_freq=_D["min_freq"], words_begin=_D["words_begin"],
                 words_end=_D["words_end"], store_strs=_D["store_strs"], use_strs=_D["use_strs"],
                 fuzzy_len=_D["fuzzy_len"], fuzzy=_D["fuzzy"], fzy_threshold=_D["fzy_threshold"],
                 concepts=_D["concepts"], use_digits=_D["use_digits"], min_word_len=_D["min_word_len"],
                 min_class_entropy=_D["min_class_entropy"], uncapped_concentration=_D["uncapped_concentration"],
                 share_weighting=_D["share_weighting"], prune_weightless=_D["prune_weightless"],
                 relative_ranking=_D["relative_ranking"], log_odds_scoring=_D["log_odds_scoring"],
                 all_lengths=_D["all_lengths"], sublinear_counts=_D["sublinear_counts"], back_off=_D["back_off"],
                 discriminative_weights=_D["discriminative_weights"], discriminative_rate=_D["discriminative_rate"],
                 discriminative_svm=_D["discriminative_svm"], discriminative_prior=_D["discriminative_prior"],
                 n_jobs=1, no_evidence_label=None):
        self.max_features = max_features
        self.min_feature_len = min_feature_len
        self.max_feature_len = max_feature_len
        self.min_freq = min_freq
        self.words_begin = words_begin
        self.words_end = words_end
        self.store_strs = store_strs
        self.use_strs = use_strs
        self.fuzzy_len = fuzzy_len
        self.fuzzy = fuzzy
        self.fzy_threshold = fzy_threshold
        self.concepts = concepts
        self.use_digits = use_digits
        self.min_word_len = min_word_len
        self.min_class_entropy = min_class_entropy
        self.uncapped_concentration = uncapped_concentration
        self.share_weighting = share_weighting
        self.prune_weightless = prune_weightless
        self.relative_ranking = relative_ranking
        self.log_odds_scoring = log_odds_scoring
        self.all_lengths = all_lengths
        self.sublinear_counts = sublinear_counts
        self.back_off = back_off
        self.discriminative_weights = discriminative_weights
        self.discriminative_rate = discriminative_rate
        self.discriminative_svm = discriminative_svm
        self.discriminative_prior = discriminative_prior
        self.n_jobs = n_jobs
        self.no_evidence_label = no_evidence_label

    # -- training --------------------------------------------------------

    def _train_options(self):
        """The settings as `quorl-afc train` options: only those that differ
        from the library's defaults, as a user of the tool would give them."""
        options = {}
        for param, option in SETTINGS.items():
            value = getattr(self, param)
            text = _setting_text(param, value, DEFAULTS[param])
            if text != _setting_text(param, DEFAULTS[param], DEFAULTS[param]):
                options[option] = text
        return options

    def fit(self, X, y):
        """Trains on the documents X with the labels y; returns self."""
        documents = as_document_list(X)
        labels = _label_list(y)
        if len(documents) != len(labels):
            raise ValueError(f"X and y differ in length: {len(documents)} documents, {len(labels)} labels")
        if not documents:
            raise ValueError("fit needs at least one document")
        options = self._train_options()
        jobs = check_jobs(self.n_jobs)

        by_name = {}
        for document, label in zip(documents, labels):
            name = _label_name(label)
            entry = by_name.setdefault(name, (label, []))
            if entry[0] != label:
                raise ValueError(f"labels {entry[0]!r} and {label!r} have the same name {name!r} in the model file")
            entry[1].append(document)
        names = sorted(by_name, key=lambda n: n.encode("utf-8"))
        try:
            model_bytes = _quorl.train(options, names, [by_name[n][1] for n in names], jobs)
        except ValueError as e:
            raise ValueError(_option_to_param(str(e))) from None
        self._set_model(model_bytes, [by_name[n][0] for n in names])
        return self

    def _set_model(self, model_bytes, labels_by_id):
        self._model = _quorl.TrainedModel(model_bytes)
        self.model_bytes_ = self._model.file_bytes
        self.class_names_ = list(self._model.names)
        classes = _sorted_labels(labels_by_id)
        self.classes_ = classes
        position = {_label_name(c): i for i, c in enumerate(classes)}
        # Column j of decision_function is model class id order_[j] + 1.
        self._order = np.array([self.class_names_.index(_label_name(c)) for c in classes], dtype=np.intp)
        self._label_by_id = [None] + [classes[position[n]] for n in self.class_names_]

    def _handle(self):
        check_is_fitted(self, "model_bytes_")
        model = getattr(self, "_model", None)
        if model is None:
            model = self._model = _quorl.TrainedModel(self.model_bytes_)
        return model

    # -- classification --------------------------------------------------

    def _confidences(self, X, n_jobs):
        model = self._handle()
        jobs = check_jobs(self.n_jobs if n_jobs is None else n_jobs)
        return model.classify(as_document_list(X), jobs)

    def decision_function(self, X, n_jobs=None):
        """The classifier's confidences: one row per document, one column per
        class in ``classes_`` order (float32, as the library gives them)."""
        return self._confidences(X, n_jobs)[:, self._order]

    def predict(self, X, n_jobs=None):
        """The best class of each document: the class with the highest
        confidence (among equals the one whose name sorts first, as the tool
        decides); ``no_evidence_label`` when no class has evidence."""
        best = _quorl.best_classes(self._confidences(X, n_jobs))
        return self._labels(best)

    def _labels(self, best):
        if np.all(best > 0):
            out = np.empty(len(best), dtype=self.classes_.dtype)
        else:
            out = np.empty(len(best), dtype=object)
        for i, b in enumerate(best):
            out[i] = self._label_by_id[b] if b > 0 else self.no_evidence_label
        return out

    def predict_proba(self, X, n_jobs=None):
        """Class probabilities, columns in ``classes_`` order.

        For a model with a calibration (``quorl-afc train --autotune``,
        ``--validation`` or ``--calibrate``; ``calibrated_`` is True) these
        are its calibrated probabilities, exactly as ``quorl-afc classify
        --probabilities`` gives them: the decided class gets the isotonic
        curve's value at its confidence, the other classes share the rest
        in proportion to their confidences; a document without evidence gets
        a row of zeros.

        Without a calibration, each document's confidences divided by their
        sum (a uniform row for a document without evidence): the same best
        class as ``predict``, but not a calibrated probability."""
        model = self._handle()
        confidences = self._confidences(X, n_jobs)
        if model.calibrated:
            return model.probabilities(confidences)[:, self._order].astype(np.float64)
        confidences = confidences[:, self._order].astype(np.float64)
        total = confidences.sum(axis=1, keepdims=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            proba = np.where(total > 0, confidences / np.where(total > 0, total, 1), 1.0 / confidences.shape[1])
        return proba

    @property
    def calibrated_(self):
        """True when the model holds a calibration (see predict_proba)."""
        return bool(self._handle().calibrated)

    def score(self, X, y, sample_weight=None):
        """Accuracy of ``predict`` on X against y (a document without
        evidence counts as wrong unless y holds ``no_evidence_label``)."""
        predicted = self.predict(X)
        labels = _label_list(y)
        if len(labels) != len(predicted):
            raise ValueError(f"X and y differ in length: {len(predicted)} documents, {len(labels)} labels")
        hits = np.array([p == t and (p is not None or t is None) for p, t in zip(predicted, labels)], dtype=float)
        if sample_weight is None:
            return float(hits.mean()) if len(hits) else 0.0
        w = np.asarray(sample_weight, dtype=float)
        return float((hits * w).sum() / w.sum())

    def explain(self, document):
        """The features found in one document with their class and weight, as
        the tool's explain page shows them: a dict with ``class`` (what
        predict gives), ``confidences`` (label -> confidence) and
        ``features`` (dicts of ``start``, ``end``, ``text``, ``class``,
        ``weight``; offsets index the document's text, also given as
        ``text``)."""
        result = self._handle().explain(document)
        text, features = explain_features(result, lambda i: self._label_by_id[i] if 0 < i < len(self._label_by_id) else i)
        confidences = result["confidences"]
        row = np.array([confidences[i] if i < len(confidences) else 0.0
                        for i in range(1, len(self.class_names_) + 1)], dtype=np.float32)
        best = _quorl.best_classes(row.reshape(1, -1))
        return {"class": self._labels(best)[0], "text": text,
                "confidences": {self._label_by_id[i + 1]: float(row[i]) for i in range(len(row))},
                "features": features}

    def explain_page(self, document):
        """The tool's explain page (HTML) of one document."""
        return self._handle().explain(document)["page"]

    # -- model files -----------------------------------------------------

    def save(self, path):
        """Writes the model file (the same bytes as ``quorl-afc train``)."""
        write_atomically(path, self._handle().file_bytes)

    @classmethod
    def load(cls, path, **params):
        """A fitted estimator from a model file of ``quorl-afc train`` (or a
        bare classifier stream). Its settings are read from the model; its
        labels are the model's class names (str). ``params`` sets other
        parameters (``n_jobs``, ``no_evidence_label``)."""
        return cls.from_bytes(read_file(path), **params)

    @classmethod
    def from_bytes(cls, model_bytes, **params):
        """As ``load``, from the bytes of a model file."""
        if not isinstance(model_bytes, (bytes, bytearray, memoryview)):
            raise TypeError(f"model_bytes must be bytes, got {type(model_bytes).__name__}")
        model = _quorl.TrainedModel(bytes(model_bytes))
        settings = model.settings()
        estimator = cls(**{p: settings[o] for p, o in SETTINGS.items()})
        estimator.set_params(**params)
        estimator._set_model(model.file_bytes, list(model.names))
        return estimator

    # -- pickling through the model bytes ---------------------------------

    def __getstate__(self):
        state = super().__getstate__()
        state.pop("_model", None)
        return state

    def __setstate__(self, state):
        super().__setstate__(state)
        self._model = None

    def _more_tags(self):
        return {"X_types": ["string"], "requires_y": True, "non_deterministic": False}


def _label_list(y):
    if isinstance(y, (str, bytes)):
        raise TypeError("y must be a collection of labels, got a single " + type(y).__name__)
    if isinstance(y, np.ndarray):
        if y.ndim == 2 and y.shape[1] == 1:
            y = y[:, 0]
        elif y.ndim != 1:
            raise ValueError(f"y must be 1-d, got an array of shape {y.shape}")
    try:
        labels = list(y)
    except TypeError:
        raise TypeError(f"y must be a collection of labels, got {type(y).__name__}") from None
    for label in labels:
        try:
            hash(label)
        except TypeError:
            raise TypeError(f"labels must be hashable, got {type(label).__name__}") from None
    return labels


def _sorted_labels(labels):
    """classes_: the labels sorted (as numpy sorts them) when they are all of
    one plain kind, else sorted as Python sorts them when it can, else in
    class id order."""
    kinds = {type(label) for label in labels}
    if len(kinds) == 1 and issubclass(kinds.pop(), (str, int, float, np.generic)):
        array = np.asarray(labels)
        if array.ndim == 1 and array.dtype != object:
            return np.sort(array)
    out = np.empty(len(labels), dtype=object)
    try:
        out[:] = sorted(labels)
    except TypeError:
        out[:] = list(labels)
    return out


def _option_to_param(message):
    for param, option in SETTINGS.items():
        message = message.replace("--" + option, param)
    return message.replace("quorl-afc train: ", "")
