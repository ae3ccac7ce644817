"""quorl.RuleClassifier: the Instruction Classifier, which classifies by
rules that a person writes."""

import os

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin

from . import _quorl
from ._documents import as_document_list, check_jobs, explain_features, read_file, write_atomically


class RuleClassifier(ClassifierMixin, BaseEstimator):
    """Classifies documents by rules (required and forbidden phrases with
    signed relevances and vetoes), as ``quorl-afc rules classify`` does.

    rules : str or bytes
        The rules: XML (as ``quorl-afc rules`` imports it; a ``str`` is
        taken as UTF-8 text) or their stored form (what ``rules compile``
        writes, starting with 01 00 26 00). See also ``from_file``.
    classes : mapping or sequence, optional
        The labels of the class ids: a mapping {class id: label}, or a
        sequence whose i-th item labels class id i + 1. By default the
        classes are labelled by their ids (int). Ids without a label keep
        their id.
    n_jobs : int, default 1
        Threads of ``predict`` and ``decision_function``; one classifier per
        thread, the results do not depend on it.
    no_evidence_label : default None
        What ``predict`` gives for a document that no rule speaks for.

    The rules need no training: ``fit`` only checks them, so the classifier
    fits into a scikit-learn pipeline. ``classes_`` lists the labels of the
    class ids 1 to the highest id of the rules, in id order.
    """

    def __init__(self, rules="", classes=None, n_jobs=1, no_evidence_label=None):
        self.rules = rules
        self.classes = classes
        self.n_jobs = n_jobs
        self.no_evidence_label = no_evidence_label

    @classmethod
    def from_file(cls, path, names=None, **params):
        """Rules from a file: XML or the stored form, told apart by their first
        bytes as the tool does. Without ``classes``, the classes are named as
        ``quorl-afc rules`` names them: by the names file ``names`` (lines
        "<id> <name>"), or else by ``<path>.names`` when it exists, or else
        by their ids."""
        found = []
        if "classes" not in params:
            found = list(_quorl.rule_class_names(os.fspath(path), os.fspath(names) if names is not None else ""))
        elif names is not None:
            raise ValueError("give either classes or a names file, not both")
        classifier = cls(rules=read_file(path), **params)
        if found:
            # Ids past the last named one are named by their ids, as the tool
            # prints them.
            count = max(len(found), _quorl.RuleSet(classifier._rules_bytes()).max_class_id)
            classifier.classes = found + [str(i) for i in range(len(found) + 1, count + 1)]
        return classifier

    load = from_file

    def _rules_bytes(self):
        rules = self.rules
        if isinstance(rules, str):
            rules = rules.encode("utf-8")
        if not isinstance(rules, (bytes, bytearray, memoryview)):
            raise TypeError(f"rules must be XML text (str) or bytes, got {type(rules).__name__}")
        return bytes(rules)

    def _set(self):
        rules = self._rules_bytes()
        key = (rules, repr(self.classes))
        if getattr(self, "_key", None) == key:
            return self._set_rules
        ruleset = _quorl.RuleSet(rules)
        labels = [i for i in range(1, ruleset.max_class_id + 1)]
        if self.classes is not None:
            if hasattr(self.classes, "items"):
                for class_id, label in self.classes.items():
                    if isinstance(class_id, bool) or not isinstance(class_id, (int, np.integer)):
                        raise TypeError(f"classes: the keys are class ids (int), got {type(class_id).__name__}")
                    if 1 <= class_id <= len(labels):
                        labels[class_id - 1] = label
            elif isinstance(self.classes, (str, bytes)):
                raise TypeError("classes must be a mapping or a sequence of labels, got a single "
                                + type(self.classes).__name__)
            else:
                for i, label in enumerate(self.classes):
                    if i < len(labels):
                        labels[i] = label
        classes = np.empty(len(labels), dtype=object)
        classes[:] = labels
        self._set_rules = ruleset
        self._key = key
        self.classes_ = classes
        return ruleset

    def fit(self, X=None, y=None):
        """Checks the rules (they need no training); returns self."""
        self._set()
        return self

    def decision_function(self, X, n_jobs=None):
        """The rules' confidences: one row per document, one column per class
        id 1 to the highest id (``classes_`` order)."""
        ruleset = self._set()
        return ruleset.classify(as_document_list(X), check_jobs(self.n_jobs if n_jobs is None else n_jobs))

    def predict(self, X, n_jobs=None):
        """The best class of each document (the highest confidence above 0, the
        lower id among equals), ``no_evidence_label`` when there is none."""
        best = _quorl.best_classes(self.decision_function(X, n_jobs))
        out = np.empty(len(best), dtype=object)
        for i, b in enumerate(best):
            out[i] = self.classes_[b - 1] if b > 0 else self.no_evidence_label
        return out

    def explain(self, document):
        """The phrases found in one document with their class and weight, as
        the tool's explain page shows them (see
        AdaptiveFeatureClassifier.explain)."""
        ruleset = self._set()
        result = ruleset.explain(document)
        label = lambda i: self.classes_[i - 1] if 0 < i <= len(self.classes_) else i
        text, features = explain_features(result, label)
        confidences = result["confidences"]
        return {"text": text,
                "confidences": {label(i): float(confidences[i]) for i in range(1, len(confidences))},
                "features": features}

    def explain_page(self, document):
        return self._set().explain(document)["page"]

    def export_xml(self):
        """The rules and settings as XML text (what ``rules export`` writes)."""
        return self._set().xml().decode("utf-8")

    def save(self, path):
        """Writes the stored form of the rules (what ``rules compile`` writes)."""
        write_atomically(path, self._set().stored)

    def __getstate__(self):
        state = super().__getstate__()
        state.pop("_set_rules", None)
        state.pop("_key", None)
        return state

    def _more_tags(self):
        return {"X_types": ["string"], "requires_fit": False, "requires_y": False}
