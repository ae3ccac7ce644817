"""Fixtures of the Python tests: the tool, the small fixed corpus of the
golden test, and helpers that run quorl-afc."""

import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def tool_path():
    return pathlib.Path(os.environ.get("QUORL_AFC", ROOT / "build" / "quorl-afc"))


@pytest.fixture(scope="session")
def tool():
    path = tool_path()
    if not path.exists():
        pytest.fail(f"quorl-afc not found at {path} (set QUORL_AFC)")

    def run(*args, check=True):
        done = subprocess.run([str(path), *map(str, args)], capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"quorl-afc {' '.join(map(str, args))}: exit {done.returncode}\n"
                                 + done.stderr.decode(errors="replace"))
        return done

    return run


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """The golden corpus: train/<lang>/NNN.txt and test/<lang>/... (with a
    UTF-16 and an ISO-8859-1 file), plus a test document without evidence."""
    out = tmp_path_factory.mktemp("corpus")
    subprocess.run(["bash", str(ROOT / "tests" / "golden" / "corpus.sh"), str(out)], check=True, timeout=60)
    (out / "test" / "xx").mkdir()
    (out / "test" / "xx" / "none.txt").write_bytes(b"1234 5678\n")
    return out


def training_documents(corpus):
    """(paths, labels) of the training part, in the tool's order."""
    paths, labels = [], []
    for folder in sorted((corpus / "train").iterdir()):
        for f in sorted(folder.iterdir()):
            paths.append(f)
            labels.append(folder.name)
    return paths, labels


def held_out_documents(corpus):
    paths = []
    for folder in sorted((corpus / "test").iterdir()):
        paths.extend(sorted(folder.iterdir()))
    return paths


def tool_confidences(tool, model, paths):
    """{path: (class, {name: confidence})} from quorl-afc classify --format json."""
    done = tool("classify", "-m", model, "--format", "json", *paths)
    out = {}
    for line in done.stdout.decode().splitlines():
        record = json.loads(line)
        out[record["path"]] = (record["class"], record["confidences"])
    return out
