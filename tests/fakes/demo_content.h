#pragma once

// The clinical content the devstack's demo practices start with: quick templates, text modules and
// billing linkages, seeded from one place.

#include <QString>

namespace nuvra::fakes {

class FakeBillingLinkages;
class FakeSupabase;

// Six quick templates (the pinned names in mixed case, one made from a Word letter), six text
// modules and, on codes of the bundled EBM catalogue, global linkages with one override and one
// linkage switched off for the user.
void seedDemoContent(FakeSupabase& hosted, FakeBillingLinkages& billing, const QString& userId);

}  // namespace nuvra::fakes
