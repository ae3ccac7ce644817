// The explain page of one document: classify it in debugging mode, take the
// highlighting (already in character offsets of the document's text) and the
// text itself from the document's text representation, and write the page.
#include "framework/Exceptions.h"
#include "framework/TextHighlighting.h"
#include "framework/TextRepresentation.h"
#include "tools/ExplainPage.h"
#include "tools/Files.h"
#include "tools/Host.h"
#include "tools/Output.h"

namespace Quorl::Tool {

void ExplainDocument(Classifier& classifier, const Representation::RepTag& highlightTag, const std::string& path,
                     const std::vector<std::string>& classNames, const std::string& classifierName,
                     const std::string& pagePath, uint32_t onlyClass) {
  // Runs before CreateDocument, whose readability check opens the file and would wait on a named
  // pipe.
  CheckDocumentFile(path);
  // Class id 0 stands for no class here, as the ids of class folders start at 1.
  DocumentRef doc(CreateDocument(classifier, path, 0));
  ExplainInput in = ExplainClassified(classifier, highlightTag, *doc.get(), path, classNames, classifierName);
  in.onlyClass = onlyClass;
  // The page is complete in memory before the output is touched, so a failed classification leaves
  // an existing page as it was.
  WriteOutputFile(pagePath, BuildExplainPage(in));
}

ExplainInput ExplainClassified(Classifier& classifier, const Representation::RepTag& highlightTag,
                               DocumentNode& document, const std::string& path,
                               const std::vector<std::string>& classNames, const std::string& classifierName) {
  DocumentNode* doc = &document;
  try {
    // Attaches the confidences and highlights to the document; all the reads below depend on it.
    classifier.Classify(doc, nullptr, false);
  } catch (const UserCanceledException&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(path + ": " + DescribeException(e));
  }
  ExplainInput in;
  in.documentPath = path;
  in.classifierName = classifierName;
  in.classNames = classNames;
  in.confidences = ReadConfidences(classifier, *doc);
  // Missing highlights are no error: the items stay empty and the page shows the text unmarked.
  if (auto* h = dynamic_cast<TextHighlighting*>(doc->GetRepresentation(highlightTag)))
    in.items = h->GetHighlightItems();
  auto* text = dynamic_cast<TextRepresentation*>(doc->GetRepresentation(classifier.GetExternalRepTag()));
  if (text == nullptr) throw ToolError(path + ": the document lost its text representation");
  try {
    const uint32_t n = text->GetCharCount();
    // Both branches add one char16_t per character counted, so highlight offsets index in.text
    // directly.
    if (text->GetTextEncoding() == 2) {
      const auto* w = text->GetTextW();
      for (uint32_t i = 0; w != nullptr && i < n; ++i) in.text.push_back(static_cast<char16_t>(w[i]));
    } else {
      // 8-bit text: each byte one character, shown as Latin-1.
      const auto* b = text->GetTextA();
      // Without the unsigned step, byte 0xE9 in a signed char is -23 and would become 0xFFE9, not
      // 0x00E9.
      for (uint32_t i = 0; b != nullptr && i < n; ++i)
        in.text.push_back(static_cast<char16_t>(static_cast<unsigned char>(b[i])));
    }
    // Called only after the copy, since the text pointers must not be used once it is released.
    text->ReleaseText();
  } catch (const std::exception& e) {
    throw ToolError(path + ": " + DescribeException(e));
  }
  return in;
}

}  // namespace Quorl::Tool
