/*
 * Gives representations neutral defaults, to be overridden by types that can do more: products and
 * distances are 0, add and sub change nothing, and validity, saving and loading answer false. The
 * tag set at construction is what DocumentNode files a representation under.
 */
#include "framework/Representation.h"

#include "framework/ExternalRepresentation.h"

namespace Quorl {

const Representation::RepTag& Representation::GetDefaultTag() {
  static constexpr RepTag tag('R', 'e', 'p', 'r');
  return tag;
}

Representation::Representation() : m_tag(GetDefaultTag()) {}
Representation::Representation(const RepTag& tag) : m_tag(tag) {}
Representation::~Representation() = default;

double Representation::dot(const Representation&) const { return 0.0; }
void Representation::add(const Representation&) {}
void Representation::sub(const Representation&) {}
double Representation::dist(const Representation&) const { return 0.0; }
bool Representation::IsValid() const { return false; }
double Representation::GetMinimum() const { return 1.0; }
// Follows GetMinimum, so the default range is the single value 1.0.
double Representation::GetMaximum() const { return GetMinimum(); }
bool Representation::Save(std::ostream*) { return false; }
bool Representation::Load(std::istream*) { return false; }

ExternalRepresentation::~ExternalRepresentation() = default;

}  // namespace Quorl
