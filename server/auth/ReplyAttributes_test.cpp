// The reply attributes found through the index are those, in the same order, that a walk
// over every dictionary attribute finds.
#include "server/auth/ReplyAttributes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every dictionary attribute in file order: the user's value, the default's, the NAS's.
StringTable WalkEveryAttribute(const CServerTables& tables, const StringTable& user,
                               const StringTable& defaults, const std::string& nas) {
  StringTable reply;
  for (const std::string& name : tables.Dictionary.DictAttributeList) {
    const std::string* value = &Lookup(user, name);
    // Only emptiness moves the walk on to the next source. It ignores attribute types, so it can
    // stand for Fill only where the dictionary gives none.
    if (value->empty()) value = &Lookup(defaults, name);
    // With an empty NAS address the key becomes ":name", which is how the entry ":class" is found.
    if (value->empty()) value = &Lookup(tables.NasTable, nas + ":" + name);
    // A name listed twice is visited twice, but the second visit writes the same value again, so
    // the result does not change.
    if (!value->empty()) reply[name] = *value;
  }
  return reply;
}

// The map's own iteration order, which is the order the reply is encoded in.
Pairs InOrder(const StringTable& map) { return Pairs(map.begin(), map.end()); }

// DictTypes stays empty here, so these tables put no attribute under a value form and Fill can be
// compared with the plain walk.
TablesPtr MakeTables(std::vector<std::string> list, StringTable nas) {
  auto tables = std::make_shared<CServerTables>();
  tables->Dictionary.DictAttributeList = std::move(list);
  tables->NasTable = std::move(nas);
  return tables;
}

// Fill and the walk get the same tables and inputs, case by case, and must agree on content and on
// order.
TEST(ReplyAttributes, SameAttributesInTheSameOrderAsAWalkOverTheDictionary) {
  // "framed-protocol" stands at places 1 and 7, so the index has to settle on the first of them,
  // and "class" comes last at place 8.
  const std::vector<std::string> list = {"service-type",  "framed-protocol", "framed-ip-address",
                                         "filter-id",     "session-timeout", "idle-timeout",
                                         "reply-message", "framed-protocol", "class"};
  // Each entry tests one rule of the index: an empty value is skipped, a name outside the
  // dictionary is dropped, another NAS's entry stays out, and an entry without an address answers
  // only to an empty NAS address.
  const StringTable nas = {
      {"10.0.0.1:session-timeout", "3600"}, {"10.0.0.1:idle-timeout", ""},
      {"10.0.0.1:not-in-dictionary", "x"},  {"10.0.0.2:filter-id", "other-nas"},
      {":class", "no-nas-address"},         {"10.0.0.1:reply-message", "hello"}};
  // In the precedence case session-timeout is 60 for the user, 120 in the default and 3600 for the
  // NAS, so 60 is sent; reply-message has no user value, so "default" wins over the NAS's "hello".
  const struct {
    const char* what;
    StringTable user, defaults;
    std::string nasAddress;
  } cases[] = {
      {"nothing set", {}, {}, "10.9.9.9"},
      {"user only",
       {{"framed-protocol", "ppp"}, {"password", "p"}, {"user-name", "bob"}},
       {},
       "10.9.9.9"},
      {"default fills what the user leaves empty",
       {{"service-type", ""}, {"framed-ip-address", "10.1.0.5"}},
       {{"service-type", "framed-user"}, {"filter-id", "std"}},
       "10.9.9.9"},
      {"user before default before NAS",
       {{"session-timeout", "60"}},
       {{"session-timeout", "120"}, {"reply-message", "default"}},
       "10.0.0.1"},
      {"NAS entries of this NAS only", {}, {}, "10.0.0.1"},
      {"entries without a NAS address", {}, {{"service-type", "login-user"}}, ""},
      {"names outside the dictionary never reach the reply",
       {{"vyrradius-active", "1"}, {"calling-station-id", "555"}},
       {{"not-in-dictionary", "y"}},
       "10.0.0.2"},
      {"a name listed twice", {{"framed-protocol", "slip"}}, {}, "10.0.0.1"},
  };
  const TablesPtr tables = MakeTables(list, nas);
  CReplyAttributes attributes;
  // One indexed object serves all the cases, so candidates left over from one case would show up
  // in the next.
  attributes.Index(tables);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringTable reply;
    attributes.Fill(c.user, c.defaults, c.nasAddress, &reply);
    const StringTable expected = WalkEveryAttribute(*tables, c.user, c.defaults, c.nasAddress);
    EXPECT_EQ(reply, expected);
    // Comparing the entries as sequences catches a wrong order even where the maps hold the same
    // pairs.
    EXPECT_EQ(InOrder(reply), InOrder(expected));
  }
}

// The user record and the object stay the same while the dictionary changes, so any difference
// between the two replies comes from indexing again.
TEST(ReplyAttributes, NewTablesAreIndexedAfresh) {
  CReplyAttributes attributes;
  const StringTable user = {{"filter-id", "a"}};
  StringTable first, second;
  // The caller keeps no reference to these tables, so the object's own must keep them alive
  // through Fill. The NAS entry for "class" is ignored because this dictionary does not list it.
  attributes.Index(MakeTables({"filter-id"}, {{"10.0.0.1:class", "c"}}));
  attributes.Fill(user, {}, "10.0.0.1", &first);
  EXPECT_EQ(first, (StringTable{{"filter-id", "a"}}));
  // Now "class" is listed and "filter-id" is not. A place left from the first index would let the
  // user's "filter-id" through.
  attributes.Index(MakeTables({"class"}, {{"10.0.0.1:class", "c"}}));
  attributes.Fill(user, {}, "10.0.0.1", &second);
  EXPECT_EQ(second, (StringTable{{"class", "c"}}));
}

// A value written by hand that its IPv6 type cannot carry counts as no value: the next
// record's is taken, and the one left out is reported, its repeats only counted.
TEST(ReplyAttributes, AValueItsIpv6TypeCannotCarryCountsAsNone) {
  // Built by hand because MakeTables sets no types, and the check depends on them.
  auto tables = std::make_shared<CServerTables>();
  tables->Dictionary.DictAttributeList = {"framed-ipv6-prefix", "framed-ipv6-address", "filter-id"};
  tables->Dictionary.DictTypes = {{"framed-ipv6-prefix", "ipv6prefix"},
                                  {"framed-ipv6-address", "ipv6addr"},
                                  {"filter-id", "string"}};
  // The first NAS has a plain address, which fits ipv6addr; the second has a prefix length after
  // it, which does not, so it can serve as the last bad source.
  tables->NasTable = {{"10.0.0.1:framed-ipv6-address", "2001:db8::9"},
                      {"10.0.0.2:framed-ipv6-address", "2001:db8::/64"}};
  // The expected replies are written out, since the plain walk would accept the bad values. In the
  // third case the user's IPv4 address and the default's "/128" both fail, so the NAS's
  // 2001:db8::9 is sent.
  const struct {
    const char* what;
    StringTable user, defaults;
    std::string nasAddress;
    StringTable expected;
  } cases[] = {
      {"the user's own",
       {{"framed-ipv6-prefix", "2001:db8:1::/48"}},
       {{"framed-ipv6-prefix", "2001:db8:2::/48"}},
       "",
       {{"framed-ipv6-prefix", "2001:db8:1::/48"}}},
      {"a prefix of 129 bits gives way to the default's",
       {{"framed-ipv6-prefix", "2001:db8:1::/129"}},
       {{"framed-ipv6-prefix", "2001:db8:2::/48"}},
       "",
       {{"framed-ipv6-prefix", "2001:db8:2::/48"}}},
      {"bad in both records gives way to the NAS's",
       {{"framed-ipv6-address", "10.0.0.5"}},
       {{"framed-ipv6-address", "2001:db8::1/128"}},
       "10.0.0.1",
       {{"framed-ipv6-address", "2001:db8::9"}}},
      {"bad everywhere is left out",
       {{"framed-ipv6-address", "2001:db8::zz"}, {"filter-id", "std"}},
       {},
       "10.0.0.2",
       {{"filter-id", "std"}}},
      {"other types take any text",
       {{"filter-id", "2001:db8::/129"}},
       {},
       "",
       {{"filter-id", "2001:db8::/129"}}},
  };
  CReplyAttributes attributes;
  attributes.Index(tables);
  ::vyr::testing::CCapturedEventLog log;
  // The log is captured before the first Fill because a bad value is reported while the reply is
  // being built.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StringTable reply;
    attributes.Fill(c.user, c.defaults, c.nasAddress, &reply);
    EXPECT_EQ(reply, c.expected);
  }
  // The same value again within the interval is only counted.
  StringTable again;
  // This repeats the 129-bit prefix case: the default's "/48" must still be taken, even though
  // nothing new is reported.
  attributes.Fill(cases[1].user, cases[1].defaults, "", &again);
  EXPECT_EQ(again, cases[1].expected);
  std::vector<std::string> reported;
  // The texts are collected after the repeat, so a second report of the same value would appear as
  // an extra line.
  for (const SystemLogRecord& r : log.Records()) reported.push_back(r.text);
  // Five reports are expected: one from the 129-bit prefix, two from the case bad in both records
  // and two from the case bad everywhere. Within a case they follow the order in which the sources
  // are tried. The "filter-id" that looks like a bad prefix adds none, as its type is string.
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "Reply attribute left out: framed-ipv6-prefix=2001:db8:1::/129 is no "
                          "ipv6prefix value.",
                          "Reply attribute left out: framed-ipv6-address=10.0.0.5 is no ipv6addr "
                          "value.",
                          "Reply attribute left out: framed-ipv6-address=2001:db8::1/128 is no "
                          "ipv6addr value.",
                          "Reply attribute left out: framed-ipv6-address=2001:db8::zz is no "
                          "ipv6addr value.",
                          "Reply attribute left out: framed-ipv6-address=2001:db8::/64 is no "
                          "ipv6addr value."}));
}

}  // namespace
}  // namespace vyr
