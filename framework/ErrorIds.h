// The error ids a host sees: the id of every BaseException the libraries
// raise (BaseException::GetErrorId), by name. Included by Exceptions.h.
//
// Damaged stored forms. The three loads of stored forms (the Adaptive
// Feature Classifier's model stream, the stored Instruction Classifier and
// the stored internal text, with the feature table inside the model) follow
// one policy:
//   - every length read from the stream is checked against what the stream
//     can still hold (and a compressed block's text against what the block
//     can expand to) before anything is allocated for it;
//   - nothing is taken over before the whole stored form is read and
//     checked: a failed load leaves no half of a model behind, and the
//     object stays usable (the Instruction Classifier checks and expands
//     the whole stored block first; its rules text is then imported as
//     ImportXMLText imports, which keeps the rules read before an XML
//     error, as that interface promises);
//   - a refusal is reported the way the class's interface reports failure:
//     the classifiers throw (kStoredFormRefused for a format tag or version
//     they do not know; for damaged content the Adaptive Feature Classifier
//     and its feature table kStoredFormRefused with a description of the
//     fault, the Instruction Classifier kCompressedFormDamaged), while
//     TextIntRep::Load returns false, which its caller, the cache, takes
//     as "not stored: build the text anew";
//   - memory running out while loading is kNoMemory (false for
//     TextIntRep::Load), never a damaged form.
#pragma once

#include <cstdint>

namespace Quorl::ErrorId {

// A required argument is null or empty.
inline constexpr int32_t kMissingArgument = 1;
// A file cannot be read or written (FileIOException).
inline constexpr int32_t kFileAccess = 2;
// Memory exhausted.
inline constexpr int32_t kNoMemory = 5;
// An index past the end (OutOfBoundsException).
inline constexpr int32_t kIndexOutOfBounds = 8;
// XML content missing or invalid (XMLFormatException).
inline constexpr int32_t kXmlFormat = 9;
// XML version newer than supported (XMLFormatException).
inline constexpr int32_t kXmlVersion = 10;
// A compressed stored form (the stored Instruction Classifier) is damaged,
// or compressing one failed.
inline constexpr int32_t kCompressedFormDamaged = 17;
// A stored form whose format tag or version is not supported; with a
// description, a model stream or feature table whose content is damaged.
inline constexpr int32_t kStoredFormRefused = 18;
// The host asked to stop a classification (UserCanceledException).
inline constexpr int32_t kClassifyCanceled = 20;
// The host asked to stop a training (UserCanceledException).
inline constexpr int32_t kTrainCanceled = 21;
// A limit or a kind of input that is not supported.
inline constexpr int32_t kNotSupported = 25;

}  // namespace Quorl::ErrorId
