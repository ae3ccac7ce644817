"""The estimator in scikit-learn's machinery: clone, Pipeline,
cross_val_score, GridSearchCV, and scikit-learn's own estimator checks that
apply to an estimator of texts."""

import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.utils import estimator_checks

import quorl
from conftest import training_documents


@pytest.fixture(scope="module")
def texts(corpus):
    paths, labels = training_documents(corpus)
    return [p.read_text("utf-8") for p in paths], np.array(labels)


def test_clone_keeps_the_settings_and_drops_the_model(texts):
    X, y = texts
    clf = quorl.AdaptiveFeatureClassifier(max_features=300, fuzzy=True, n_jobs=2).fit(X, y)
    copy = clone(clf)
    assert copy.get_params() == clf.get_params()
    assert not hasattr(copy, "model_bytes_")
    assert copy.fit(X, y).model_bytes_ == clf.model_bytes_
    clf.set_params(max_features=100)
    assert clf.get_params()["max_features"] == 100


def test_pipeline_and_cross_validation(texts):
    X, y = texts
    pipeline = Pipeline([("lower", FunctionTransformer(lambda docs: [d.lower() for d in docs])),
                         ("afc", quorl.AdaptiveFeatureClassifier())])
    folds = StratifiedKFold(n_splits=3, shuffle=True, random_state=0)
    scores = cross_val_score(pipeline, X, y, cv=folds)
    assert len(scores) == 3 and scores.mean() > 0.5
    # The same folds without the pipeline, by hand: the same scores.
    by_hand = []
    for train, test in folds.split(X, y):
        clf = quorl.AdaptiveFeatureClassifier().fit([X[i].lower() for i in train], y[train])
        by_hand.append(clf.score([X[i].lower() for i in test], y[test]))
    np.testing.assert_allclose(scores, by_hand)


def test_grid_search(texts):
    X, y = texts
    search = GridSearchCV(quorl.AdaptiveFeatureClassifier(), {"max_features": [50, 2000], "fuzzy": [False, True]},
                          cv=StratifiedKFold(n_splits=3, shuffle=True, random_state=1), n_jobs=2)
    search.fit(X, y)
    assert set(search.best_params_) == {"max_features", "fuzzy"}
    assert len(search.cv_results_["mean_test_score"]) == 4
    assert list(search.predict(X[:5])) == list(search.best_estimator_.predict(X[:5]))


# scikit-learn's checks that do not feed numeric arrays. The others fit on
# make_blobs and similar numeric data, which a classifier of texts does not
# take; with the estimator's X_types tag ("string") check_estimator skips
# them itself.
CHECKS = ["check_parameters_default_constructible", "check_get_params_invariance", "check_set_params",
          "check_no_attributes_set_in_init", "check_estimators_unfitted", "check_estimator_get_tags_default_keys"]


@pytest.mark.parametrize("check", CHECKS)
@pytest.mark.parametrize("estimator", [quorl.AdaptiveFeatureClassifier(), quorl.RuleClassifier()],
                         ids=lambda e: type(e).__name__)
def test_sklearn_estimator_checks(check, estimator):
    if check == "check_estimators_unfitted" and isinstance(estimator, quorl.RuleClassifier):
        pytest.skip("rules need no fit")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        getattr(estimator_checks, check)(type(estimator).__name__, estimator)


def test_check_estimator_skips_the_numeric_checks():
    with pytest.warns(estimator_checks.SkipTestWarning, match="string"):
        estimator_checks.check_estimator(quorl.AdaptiveFeatureClassifier())


def test_the_settings_are_the_tools_options():
    from quorl import _quorl
    from quorl._estimator import SETTINGS
    assert sorted(SETTINGS.values()) == sorted(_quorl.setting_options())
    defaults = quorl.AdaptiveFeatureClassifier().get_params()
    for param, option in SETTINGS.items():
        assert defaults[param] == _quorl.defaults()[option]
