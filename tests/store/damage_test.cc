// The catalogue of damage kinds: a kind's entry is its own (the table is
// looked up by the enum's value), and the names a report may carry are
// distinct.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "store/damage.h"

namespace {

TEST(DamageCatalogue, EveryKindHasItsOwnEntryAndName) {
  std::set<std::string> names;
  for (int k = DAMAGE_DATA_LENGTH; k <= DAMAGE_INDEX_TOO_LONG; ++k) {
    const DamageKind kind = static_cast<DamageKind>(k);
    EXPECT_EQ(kind, AboutDamage(kind).kind) << k;
    EXPECT_TRUE(names.insert(AboutDamage(kind).name).second) << AboutDamage(kind).name;
  }
  EXPECT_EQ(names.size(), DamageCatalogue().size());
}

}  // namespace
