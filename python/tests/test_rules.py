"""RuleClassifier against quorl-afc rules: the same stored form, XML and
classifications."""

import pickle

import numpy as np
import pytest

import quorl
from conftest import ROOT

RULES = ROOT / "tests" / "data" / "rules" / "example-rules.xml"

MAIL = {
    "invoice.txt": "Ihre Rechnungsnummer 4711, Betrag fällig am 1. Mai.\n",
    "complaint.txt": "Hiermit lege ich Beschwerde ein: das Paket kam beschädigt an.\n",
    "newsletter.txt": "Unser Newsletter: Sie können sich jederzeit abmelden.\n",
    "nothing.txt": "Hello, see you tomorrow.\n",
}


@pytest.fixture(scope="module")
def mail(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mail")
    for name, text in MAIL.items():
        (folder / name).write_text(text, "utf-8")
    return [folder / name for name in MAIL]


def test_stored_form_and_xml_equal_the_tool(tool, tmp_path):
    rules = quorl.RuleClassifier.from_file(RULES)
    rules.save(tmp_path / "py.rules")
    tool("rules", "compile", RULES, "-o", tmp_path / "tool.rules")
    assert (tmp_path / "py.rules").read_bytes() == (tmp_path / "tool.rules").read_bytes()
    tool("rules", "export", tmp_path / "tool.rules", "-o", tmp_path / "tool.xml")
    assert rules.export_xml() == (tmp_path / "tool.xml").read_text("utf-8")
    # The stored form loads back to the same rules; XML given as text too.
    again = quorl.RuleClassifier.load(tmp_path / "py.rules")
    assert again.export_xml() == rules.export_xml()
    assert quorl.RuleClassifier(RULES.read_text("utf-8")).export_xml() == rules.export_xml()


def test_classifications_equal_the_tool(tool, mail):
    done = tool("rules", "classify", "-r", RULES, *mail)
    lines = [line for line in done.stdout.decode().splitlines() if not line.startswith("#")]
    expected = {line.split("\t")[0]: line.split("\t")[1] for line in lines}
    rules = quorl.RuleClassifier.from_file(RULES)
    predicted = rules.predict(mail)
    for path, label in zip(mail, predicted):
        assert (str(label) if label is not None else "") == expected[str(path)], path
    assert list(rules.classes_) == [1, 2, 3]
    assert rules.decision_function([p.read_bytes() for p in mail]).shape == (4, 3)
    np.testing.assert_array_equal(rules.decision_function(mail * 10, n_jobs=3), rules.decision_function(mail * 10))


def test_classes_by_mapping_or_sequence(mail):
    texts = [p.read_text("utf-8") for p in mail]
    by_map = quorl.RuleClassifier.from_file(RULES, classes={1: "invoice", 2: "complaint", 3: "news"},
                                            no_evidence_label="other")
    assert list(by_map.predict(texts)) == ["invoice", "complaint", "news", "other"]
    by_seq = quorl.RuleClassifier.from_file(RULES, classes=["invoice", "complaint"])
    assert list(by_seq.fit().classes_) == ["invoice", "complaint", 3]
    assert list(pickle.loads(pickle.dumps(by_map)).predict(texts)) == list(by_map.predict(texts))
    explained = by_map.explain(texts[0])
    assert explained["features"] and all(f["class"] == "invoice" for f in explained["features"])


def test_errors():
    with pytest.raises(quorl.LibraryError) as bad:
        quorl.RuleClassifier("<InstructionClassifier version=\"1.0\"><Instr ClassId=\"x\"/></InstructionClassifier>").fit()
    assert bad.value.error_id == 9 and "error 9" in str(bad.value)
    with pytest.raises(quorl.LibraryError) as newer:
        quorl.RuleClassifier("<InstructionClassifier version=\"9.0\"></InstructionClassifier>").fit()
    assert newer.value.error_id == 10
    with pytest.raises(quorl.QuorlError):
        quorl.RuleClassifier(b"\x01\x00\x26\x00damaged").fit()
    with pytest.raises(TypeError, match="rules"):
        quorl.RuleClassifier(42).fit()
    with pytest.raises(TypeError, match="class ids"):
        quorl.RuleClassifier.from_file(RULES, classes={"one": "x"}).fit()


def test_a_names_file_names_the_classes_as_in_the_tool(tool, mail, tmp_path):
    rules = tmp_path / "mail.xml"
    rules.write_bytes(RULES.read_bytes())
    (tmp_path / "mail.xml.names").write_text("# the classes\n1 invoice\n3\tnews\n")
    done = tool("rules", "classify", "-r", rules, *mail)
    expected = {l.split("\t")[0]: l.split("\t")[1] for l in done.stdout.decode().splitlines() if not l.startswith("#")}
    classifier = quorl.RuleClassifier.from_file(rules)
    assert list(classifier.fit().classes_) == ["invoice", "2", "news"]
    for path, label in zip(mail, classifier.predict(mail)):
        assert (label or "") == expected[str(path)]
    other = tmp_path / "other.names"
    other.write_text("2 complaint\n")
    assert list(quorl.RuleClassifier.from_file(rules, names=other).fit().classes_) == ["1", "complaint", "3"]
    (tmp_path / "bad.names").write_text("one invoice\n")
    with pytest.raises(quorl.QuorlError, match="line 1"):
        quorl.RuleClassifier.from_file(rules, names=tmp_path / "bad.names")
