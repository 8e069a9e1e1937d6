// The program's own texts in the tests: what the generated tables of the
// modules would register.

#include "i18n/stringTable.h"

#include <string>

namespace {

const std::string longText(9000, 'L');

const i18n::StringTableEntry entries[] = {
    {11642, "[*:11716:1>11717:*]"},
    {11716, "Own: %1 seconds"},
    {11717, "Own: 1 second"},
    {12905, "[*:12923:0>12924:1>12925:*]"},
    {12923, "Last updated: %1 - %2 errors"},
    {12924, "Last updated: %1"},
    {12925, "Last updated: %1 - 1 error"},
    {20001, "Own text"},
    {20100, longText.c_str()},
    {20101, ""},
    {30001, "Hello"},
    {30002, "[*: 5:*]"},
};

const i18n::StringTableRegistration registration(entries);

}  // namespace
