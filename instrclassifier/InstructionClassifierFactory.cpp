/*
 * Creates the factory and, through it, classifiers; the name comes from the classifier class, so
 * the two cannot differ.
 */
#include "instrclassifier/InstructionClassifierFactory.h"

#include <new>

#include "instrclassifier/InstructionClassifier.h"

namespace Quorl {

InstructionClassifierFactory* InstructionClassifierFactory::Create() {
  return new (std::nothrow) InstructionClassifierFactory();
}

WString InstructionClassifierFactory::GetName() { return InstructionClassifier::m_classifierName; }

Classifier* InstructionClassifierFactory::CreateClassifier() { return InstructionClassifier::Create(); }

// Protected in the class, so outside code ends a factory through Release, not delete.
InstructionClassifierFactory::~InstructionClassifierFactory() = default;

}  // namespace Quorl
