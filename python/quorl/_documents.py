"""Helpers shared by the estimators: labels, files, explain results."""

import os
import tempfile

import numpy as np


def as_document_list(X, what="X"):
    """The documents of X as a list (str, bytes or os.PathLike items)."""
    if isinstance(X, (str, bytes, bytearray, os.PathLike)):
        raise TypeError(f"{what} must be a collection of documents (str, bytes or paths), "
                        f"got a single {type(X).__name__}")
    if isinstance(X, np.ndarray):
        if X.ndim == 2 and X.shape[1] == 1:
            X = X[:, 0]
        elif X.ndim != 1:
            raise ValueError(f"{what} must be a 1-d collection of documents, got an array of shape {X.shape}")
    if hasattr(X, "iloc") and getattr(X, "ndim", 1) == 2:
        if X.shape[1] != 1:
            raise ValueError(f"{what} must be one column of documents, got {X.shape[1]} columns")
        X = X.iloc[:, 0]
    try:
        return list(X)
    except TypeError:
        raise TypeError(f"{what} must be a collection of documents (str, bytes or paths), "
                        f"got {type(X).__name__}") from None


def check_jobs(n_jobs):
    if isinstance(n_jobs, bool) or not isinstance(n_jobs, (int, np.integer)):
        raise TypeError(f"n_jobs must be an int, got {type(n_jobs).__name__}")
    if n_jobs == -1:
        return os.cpu_count() or 1
    if n_jobs < 1:
        raise ValueError(f"n_jobs must be at least 1 (or -1 for every core), got {n_jobs}")
    return int(n_jobs)


def write_atomically(path, data):
    """Writes the bytes so that the file appears complete or not at all."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".quorl-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def read_file(path):
    with open(os.fspath(path), "rb") as f:
        return f.read()


def explain_features(result, label_of):
    """The matched features of an explain result, as the tool's explain page
    shows them: those that cover at least one character, clipped to the text,
    by start. Offsets are indices into the document's text (a str)."""
    text = result["text_utf16"].decode("utf-16-le", "surrogatepass")
    size = len(result["text_utf16"]) // 2
    # UTF-16 unit offset -> character index (they differ after a character
    # outside the Basic Multilingual Plane).
    if size != len(text):
        index, position = [], 0
        for ch in text:
            index.append(position)
            if ord(ch) > 0xFFFF:
                index.append(position)
            position += 1
        index.append(position)
    else:
        index = None
    features = []
    for start, length, class_id, weight in result["items"]:
        if length <= 0 or start < 0 or start >= size:
            continue
        end = min(start + length, size)
        if index is not None:
            start, end = index[start], index[end]
        features.append({"start": start, "end": end, "text": text[start:end],
                         "class": label_of(class_id), "weight": float(weight)})
    features.sort(key=lambda f: f["start"])
    return text, features
