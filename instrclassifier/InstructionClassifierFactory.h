// InstructionClassifierFactory: the classifier factory of the Instruction
// Classifier, registered with ClsFactoryPlatform by InitAFTextLibrary under
// the name "InstructionClassifier".
//
// Holds no data. Belongs to the platform it is registered with, which
// disposes of it through Release. CreateClassifier passes on BaseException
// id 5 when the classifier cannot be allocated.
#pragma once

#include "framework/Export.h"
#include "framework/Factories.h"
#include "framework/Strings.h"

namespace Quorl {

class QUORL_EXPORT InstructionClassifierFactory : public ClassifierFactory {
 public:
  // A new factory, or null when it cannot be allocated.
  static InstructionClassifierFactory* Create();
  // "InstructionClassifier".
  static WString GetName();

  void Release() override { delete this; }
  WString GetClassifierName() const override { return GetName(); }
  // A new InstructionClassifier holding one reference for the caller.
  Classifier* CreateClassifier() override;

 protected:
  InstructionClassifierFactory() = default;
  ~InstructionClassifierFactory() override;
};

}  // namespace Quorl
