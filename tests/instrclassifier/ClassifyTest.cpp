// Classifying document trees: preparation, progress and cancellation,
// results and highlightings on the documents, and rules built in code
// classifying real text files end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/TextRepresentation.h"
#include "tests/instrclassifier/TestPeer.h"
#include "textrep/TextFileRepFactory.h"
#include "textrep/TextIntRep.h"

using namespace Quorl;
using Peer = InstructionClassifierTestPeer;

namespace {

// A directory of text files for one test, removed with it.
class TempFiles {
 public:
  // The process id keeps test binaries that run side by side apart, and the counter separates
  // several TempFiles within one process, as in the cancellation test, which makes a new one on
  // each pass of its loop.
  TempFiles() {
    m_dir = std::filesystem::temp_directory_path() /
            ("instr-classify-" + std::to_string(getpid()) + "-" + std::to_string(s_counter++));
    std::filesystem::create_directories(m_dir);
  }
  ~TempFiles() { std::filesystem::remove_all(m_dir); }
  // Creates the file under the test's directory and returns its full path. The stream is a
  // temporary, so it is flushed and closed before the path is returned and a reader sees the whole
  // content. Binary mode keeps line ends such as "\r\n" and a byte order mark exactly as given.
  WString Write(const std::string& name, const std::string& utf8) {
    const std::filesystem::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << utf8;
    return Utf8ToWide(path.string());
  }

 private:
  static inline int s_counter = 0;
  std::filesystem::path m_dir;
};

// A document with a text representation of the file (none for an empty
// name), appended to the parent when there is one.
DocumentNode* Document(DocumentNode* parent, const WString& file, uint32_t classId = 0) {
  // The caller releases only a root. A child added to a parent is left with a single reference,
  // which goes with the tree, so the tests never release children themselves.
  DocumentNode* d = DocumentNode::Create();
  d->SetClassId(classId);
  if (!file.empty()) {
    TextFileRepFactory* factory = TextFileRepFactory::Create();
    d->AddRepresentation(factory->CreateRepresentation(file, nullptr));
    // The factory is needed only to make the representation, so its reference is given up at once.
    factory->Release();
  }
  if (parent != nullptr) parent->AddChild(d);
  return d;
}

// Returns null both when the document has nothing under the result tag and when what is there is
// no FullResult, so a null answer means "no result" in the tests below. The pointer is borrowed
// from the document and must not be used after the tree is released.
FullResult* ResultOf(InstructionClassifier& c, DocumentNode* d) {
  return dynamic_cast<FullResult*>(d->GetRepresentation(c.GetClsResultRepTag()));
}

// Records the progress calls and asks to stop at a chosen one.
class RecordingCallBack : public CallBack {
 public:
  std::vector<std::string> calls;
  // The default of -1 never equals a call index, so a callback left alone records without
  // cancelling.
  int cancelAt = -1;  // index of the call that sets the flag

  void SetCurrent(uint32_t position, bool* cancel) override { Record("current " + std::to_string(position), cancel); }
  // There is no cancel flag here, so this call cannot stop the run, yet it still takes an index in
  // the list that cancelAt counts by.
  void SetMaximum(uint32_t count) override { Record("maximum " + std::to_string(count), nullptr); }
  void SetStatus(const WString& status, bool* cancel) override { Record("status " + WideToUtf8(status), cancel); }
  void Increment(uint32_t step, bool* cancel) override { Record("increment " + std::to_string(step), cancel); }

 private:
  void Record(const std::string& call, bool* cancel) {
    // The comparison comes before the push, so calls.size() is still the index of the current
    // call: with cancelAt 0 the very first call sets the flag. In the other calls the flag is
    // written as false.
    if (cancel != nullptr) *cancel = static_cast<int>(calls.size()) == cancelAt;
    calls.push_back(call);
  }
};

}  // namespace

// Pins the exact order of the progress calls for one document, and that a child stays untouched
// when recursion is off.
TEST(Classify, SingleDocumentProgress) {
  TempFiles files;
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"invoice"});
  DocumentNode* root = Document(nullptr, files.Write("a.txt", "Your invoice"));
  Document(root, files.Write("b.txt", "invoice"));  // not visited without recursion
  RecordingCallBack progress;
  c->SetCallBack(&progress);
  c->Classify(root, nullptr, false);
  // Comparing the whole list also catches extra or missing calls, not just wrong texts.
  EXPECT_EQ(progress.calls,
            (std::vector<std::string>{"status Preparing classification...", "maximum 1",
                                      "status Performing classification...", "current 0", "increment 1"}));
  ASSERT_NE(ResultOf(*c, root), nullptr);
  // Relevance is a percentage: the rule with 20 fires and gives 20 / 100 = 0.2.
  EXPECT_EQ(ResultOf(*c, root)->GetResult(1), 0.2f);
  EXPECT_EQ(root->GetChildren()[0]->GetRefCount(), 1);
  // The child still has just its file text: neither an internal text nor a result was added to it.
  EXPECT_EQ(static_cast<DocumentNode*>(root->GetChildren()[0])->GetRepresentationCount(), 1u);
  // The first Classify built the index from the new rule and cleared the flag. The fuzzy
  // dictionary was built along with it, since nothing here switched it off.
  EXPECT_FALSE(c->GetRebuildFlag());
  EXPECT_NE(c->GetFzyDict(), nullptr);
  root->Release();
}

// Walks a tree that mixes folders without text, texts with words and a text of punctuation only,
// and checks which nodes are counted, which get a result and which get nothing.
TEST(Classify, TreeWalkAndWhoGetsWhat) {
  TempFiles files;
  ClassifierHolder c;
  AddRule(*c, 2, 20, {u"invoice"});
  DocumentNode* root = Document(nullptr, u"");  // a folder: no text
  DocumentNode* a = Document(root, files.Write("a.txt", "an invoice"), 2);
  DocumentNode* folder = Document(root, u"");
  DocumentNode* empty = Document(folder, files.Write("empty.txt", "... --- ..."));
  DocumentNode* b = Document(folder, files.Write("b.txt", "no match here"));
  RecordingCallBack progress;
  c->SetCallBack(&progress);
  c->Classify(root, nullptr, true);
  // Only nodes with text count: a, empty and b make 3, while root and folder are left out. Index 1
  // is the SetMaximum call, right after the first status.
  EXPECT_EQ(progress.calls[1], "maximum 3");
  EXPECT_EQ(std::count(progress.calls.begin(), progress.calls.end(), "increment 1"), 3);

  EXPECT_EQ(root->GetRepresentation(c->GetInternalRepTag()), nullptr);
  EXPECT_EQ(ResultOf(*c, root), nullptr);
  EXPECT_EQ(ResultOf(*c, folder), nullptr);
  ASSERT_NE(ResultOf(*c, a), nullptr);
  EXPECT_EQ(ResultOf(*c, a)->GetResult(2), 0.2f);
  ASSERT_NE(ResultOf(*c, b), nullptr);
  // A text that matches nothing still gets a full result: MaxClassId is 2 here, so there are items
  // for indexes 0, 1 and 2.
  EXPECT_EQ(ResultOf(*c, b)->GetItemCount(), 3u);
  ASSERT_NE(ResultOf(*c, empty), nullptr);
  EXPECT_FALSE(ResultOf(*c, empty)->IsValid());  // filters to no symbols
  // The internal texts are released after classification.
  EXPECT_NE(dynamic_cast<TextIntRep*>(a->GetRepresentation(c->GetInternalRepTag())), nullptr);

  // Again: each document ends with one result, the old one replaced.
  const uint32_t before = a->GetRepresentationCount();
  // The second run has no callback at all, which Classify must accept.
  c->SetCallBack(nullptr);
  c->Classify(root, nullptr, true);
  EXPECT_EQ(a->GetRepresentationCount(), before);
  EXPECT_EQ(ResultOf(*c, a)->GetResult(2), 0.2f);
  root->Release();
}

// No rule was added, so the text with words gets no result. The empty text gets one that is not
// valid, which shows that empty texts are answered without any rules to match.
TEST(Classify, NewClassifierGivesResultsOnlyToEmptyTexts) {
  TempFiles files;
  ClassifierHolder c;
  DocumentNode* root = Document(nullptr, files.Write("a.txt", "some words"));
  DocumentNode* empty = Document(root, files.Write("e.txt", ""));
  c->Classify(root, nullptr, true);
  EXPECT_EQ(ResultOf(*c, root), nullptr);
  ASSERT_NE(ResultOf(*c, empty), nullptr);
  EXPECT_FALSE(ResultOf(*c, empty)->IsValid());
  root->Release();
}

// Stops the run at chosen progress calls and checks what is left on the documents. Both documents
// contain the rule's word, so a missing result can only come from the cancellation.
TEST(Classify, CancellationAtEachPoint) {
  // Calls: 0 status 201, 1 maximum, 2 status 202, 3 current 0, 4 first
  // increment, 5 second increment.
  struct Case {
    int cancelAt;
    // Whether the root already holds its result when the exception arrives.
    bool firstClassified;
  };
  // Index 1 is left out because SetMaximum passes no cancel flag. Index 4 is the increment after
  // the first document, so the root keeps its result there, while a stop at index 3, just before
  // the work on it, leaves none.
  for (const Case k : {Case{0, false}, Case{2, false}, Case{3, false}, Case{4, true}}) {
    TempFiles files;
    ClassifierHolder c;
    AddRule(*c, 1, 20, {u"x"});
    DocumentNode* root = Document(nullptr, files.Write("a.txt", "x"));
    DocumentNode* second = Document(root, files.Write("b.txt", "x"));
    RecordingCallBack progress;
    progress.cancelAt = k.cancelAt;
    c->SetCallBack(&progress);
    try {
      c->Classify(root, nullptr, true);
      FAIL() << k.cancelAt;
    } catch (const UserCanceledException& e) {
      EXPECT_EQ(e.GetErrorId(), 20);
    }
    // The run ends at the call that set the flag: cancelling at index 3 leaves 4 recorded calls,
    // with no later progress call.
    EXPECT_EQ(static_cast<int>(progress.calls.size()), k.cancelAt + 1);
    EXPECT_EQ(ResultOf(*c, root) != nullptr, k.firstClassified) << k.cancelAt;
    EXPECT_EQ(ResultOf(*c, second), nullptr);
    // Internal texts exist once preparation has run.
    EXPECT_EQ(second->GetRepresentation(c->GetInternalRepTag()) != nullptr, k.cancelAt > 0);
    root->Release();
  }
}

// Classifies the same document first without and then with debugging, so the second run has to
// cope with an internal text left by the first.
TEST(Classify, DebuggingHighlightsAndRebuildsInternalTexts) {
  TempFiles files;
  ClassifierHolder c;
  c->SetFzyDictStatus(false);  // only the exact find, no fuzzy neighbours
  AddRule(*c, 1, 20, {u"total amount"});
  // The double blank, the line break and the colon make character offsets in the file differ from
  // positions in the symbol text, so the highlight offsets below show which of the two are used.
  DocumentNode* root = Document(nullptr, files.Write("a.txt", "The  total\n amount: 12"));
  c->Classify(root, nullptr, false);
  Node* plain = root->GetRepresentation(c->GetInternalRepTag());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(root->GetRepresentation(c->GetDebuggingTag()), nullptr);

  c->SetDebugging(true);
  c->Classify(root, nullptr, false);
  // The internal text is fetched again instead of reusing the earlier pointer, because the run
  // with debugging may have replaced that object.
  auto* internal = dynamic_cast<TextIntRep*>(root->GetRepresentation(c->GetInternalRepTag()));
  ASSERT_NE(internal, nullptr);
  auto* h = dynamic_cast<TextHighlighting*>(root->GetRepresentation(c->GetDebuggingTag()));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->GetItemCount(), 1u);
  // Character offsets of the file's text: "total" starts at 5, "amount" ends at 17.
  EXPECT_EQ(h->GetHighlightItems()[0].start, 5);
  // From offset 5 through offset 17 is 17 - 5 + 1 = 13 characters, including the line break and
  // the blank between the words.
  EXPECT_EQ(h->GetHighlightItems()[0].length, 13);
  // An exact find has weight 1, so the item carries the relevance of 20 unchanged.
  EXPECT_EQ(h->GetHighlightItems()[0].weight, 20.0f);
  EXPECT_EQ(ResultOf(*c, root)->GetResult(1), 0.2f);

  c->Classify(root, nullptr, false);  // the highlighting is replaced
  EXPECT_EQ(dynamic_cast<TextHighlighting*>(root->GetRepresentation(c->GetDebuggingTag()))->GetItemCount(), 1u);
  root->Release();
}

// The switch for the fuzzy dictionary takes effect when the index is rebuilt, not when it is set.
// The text has "invoise" for "invoice", so the score shows whether a dictionary was in use.
TEST(Classify, FuzzyDictionaryFollowsUseFzyDictAtTheRebuild) {
  TempFiles files;
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"outstanding invoice"});
  DocumentNode* root = Document(nullptr, files.Write("a.txt", "the outstanding invoise"));
  // Switched off before the first Classify, so the rebuild that the new rule causes makes no
  // dictionary.
  c->SetFzyDictStatus(false);
  c->Classify(root, nullptr, false);
  EXPECT_EQ(c->GetFzyDict(), nullptr);
  EXPECT_EQ(ResultOf(*c, root)->GetResult(1), 0.0f);
  c->SetFzyDictStatus(true);  // no dictionary before the next rebuild
  c->Classify(root, nullptr, false);
  EXPECT_EQ(c->GetFzyDict(), nullptr);
  EXPECT_EQ(ResultOf(*c, root)->GetResult(1), 0.0f);
  c->GetInstruction(0);  // due to rebuild
  c->Classify(root, nullptr, false);
  // Kept to compare addresses at the end of the test.
  const FzyDict* dict = c->GetFzyDict();
  EXPECT_NE(dict, nullptr);
  // A fuzzy find must score above 0.85, and 0.85 * 20 / 100 = 0.17 is therefore the lower bound
  // for this rule.
  EXPECT_GT(ResultOf(*c, root)->GetResult(1), 0.17f);
  // Switching off and on again with no rebuild in between must leave the existing dictionary in
  // place, so the same pointer comes back.
  c->SetFzyDictStatus(false);
  c->SetFzyDictStatus(true);
  c->Classify(root, nullptr, false);
  EXPECT_EQ(c->GetFzyDict(), dict);
  root->Release();
}

// Runs five small documents through one rule set, so that sums, NOT phrases, vetoes, fuzzy finds
// and exact rules are seen working together.
TEST(Classify, EndToEndRulesOnTextFiles) {
  TempFiles files;
  ClassifierHolder c;
  // Class 1: invoices; class 2: reminders, which veto class 1's rule of
  // payment terms; class 3: job applications, found only exactly.
  AddRule(*c, 1, 40, {u"invoice number", u"amount due"});
  // A leading "!" marks a NOT phrase: the rule fires only if "second reminder" is absent.
  AddRule(*c, 1, 30, {u"payment terms", u"!second reminder"});
  AddRule(*c, 2, 60, {u"second reminder"});
  // A firing rule with relevance below -50 makes the class result a veto, whatever the sum is.
  AddRule(*c, 2, -90, {u"thank you for your payment"});
  AddRule(*c, 3, 70, {u"curriculum vitae"}, true);
  DocumentNode* root = DocumentNode::Create();
  DocumentNode* invoice = Document(
      root, files.Write("invoice.txt",
                        "ACME Ltd.\nInvoise Number: 2024-117\nAmount due: 1,200.00 EUR\nPayment terms: 30 days net\n"));
  DocumentNode* reminder = Document(
      root,
      files.Write(
          "reminder.txt",
          "Second reminder\r\nInvoice number 2024-117, amount due 1,200.00 EUR.\r\nPayment terms have expired.\r\n"));
  // The text starts with a UTF-8 byte order mark directly before the first word of a phrase; the
  // phrase has to be found all the same.
  DocumentNode* receipt = Document(
      root, files.Write("receipt.txt",
                        "\xEF\xBB\xBFThank you for your payment of the invoice number 2024-117 (amount due: 0).\n"));
  DocumentNode* application =
      Document(root, files.Write("application.txt", "Dear Sir or Madam, please find my curriculum vitae attached."));
  DocumentNode* misspelt = Document(root, files.Write("misspelt.txt", "My curriculum vitea is attached."));
  c->Classify(root, nullptr, true);

  auto r = [&](DocumentNode* d) { return ResultOf(*c, d); };
  // "Invoise Number" is found fuzzily, so the first rule weighs less than 40.
  EXPECT_GT(r(invoice)->GetResult(1), 0.3f + 0.4f * 0.85f);
  // With exact finds both rules would give (40 + 30) / 100 = 0.7. The lower bound is 0.3 + 0.4 *
  // 0.85 = 0.64, as only the first rule is scaled by the fuzzy score.
  EXPECT_LT(r(invoice)->GetResult(1), 0.7f);
  EXPECT_EQ(r(invoice)->GetResult(2), 0.0f);
  EXPECT_EQ(r(reminder)->GetResult(1), 0.4f);  // the NOT phrase blocked the second rule
  EXPECT_EQ(r(reminder)->GetResult(2), 0.6f);
  EXPECT_EQ(r(receipt)->GetResult(2), -0.9f);
  EXPECT_EQ(r(receipt)->GetResultType(2), eResultVeto);
  // The receipt also names "invoice number" and "amount due", so class 1 scores from its first
  // rule although class 2 is vetoed: a veto stays within its class.
  EXPECT_EQ(r(receipt)->GetResult(1), 0.4f);
  EXPECT_EQ(r(application)->GetResult(3), 0.7f);
  EXPECT_EQ(r(misspelt)->GetResult(3), 0.0f);  // exact rule: the misspelling is not found
  root->Release();
}

namespace {
// Answers every file name with one key and records what it is asked.
class RecordingCache : public Cache {
 public:
  // A new object starts without references, so Make takes one for the test, which the test gives
  // back with Release.
  static RecordingCache* Make() {
    auto* c = new RecordingCache();
    c->AddRefCount();
    return c;
  }
  std::vector<WString> hashed;
  std::vector<uint32_t> saved;
  uint32_t GetStringHash(const WString& text) override {
    hashed.push_back(text);
    // A fixed key lets the test recognise it again when it reaches Save.
    return 77;
  }
  bool Save(uint32_t key, Node*) override {
    saved.push_back(key);
    // Reports success without storing or referencing the node.
    return true;
  }
};
}  // namespace

TEST(Classify, InternalTextsAreKeyedByTheHashOfTheFileName) {
  TempFiles files;
  ClassifierHolder c;
  AddRule(*c, 1, 20, {u"x"});
  const WString name = files.Write("a.txt", "x");
  DocumentNode* root = Document(nullptr, name);
  RecordingCache* cache = RecordingCache::Make();
  c->Classify(root, cache, false);
  // The full path is hashed once, and the one Save that follows uses the key that came back.
  EXPECT_EQ(cache->hashed, std::vector<WString>{name});
  EXPECT_EQ(cache->saved, std::vector<uint32_t>{77});
  EXPECT_EQ(ResultOf(*c, root)->GetResult(1), 0.2f);
  root->Release();
  cache->Release();
}
