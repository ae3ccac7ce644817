"""quorl: the document classifiers of QuorlAFC20_8 for Python.

- ``AdaptiveFeatureClassifier``: the statistical text classifier as a
  scikit-learn estimator; its model files are those of ``quorl-afc train``.
- ``RuleClassifier``: the rule classifier, with rules as XML or stored form.
- ``quorl.dask``: classification and settings search on a Dask cluster.

    import quorl
    clf = quorl.AdaptiveFeatureClassifier().fit(texts, labels)
    clf.predict(["some new text"])
    clf.save("model.qafm")
"""

from ._errors import LibraryError, ModelFormatError, QuorlError
from ._estimator import AdaptiveFeatureClassifier
from ._rules import RuleClassifier

__all__ = ["AdaptiveFeatureClassifier", "RuleClassifier", "QuorlError", "LibraryError", "ModelFormatError"]
