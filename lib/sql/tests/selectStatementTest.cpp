/*
 * Checks the exact text, spaces and letter case included, that SelectStatement and escapeString
 * produce, mostly from tables of inputs.
 */
#include "sql/selectStatement.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(SelectStatementTest, AssemblesHeadConditionsAndOrder) {
    const std::string head =
        "SELECT item_id , secondary_item_id , external_item_id , item_fingerprint , item_url  FROM item";
    struct Case {
        std::vector<std::string> conditions;
        std::string orderBy;
        std::string tail;
    };
    // "ORDERBY a" lacks the space, so the keyword is still put in front. In the last row SQL reads
    // a = ?1 OR (b = ?2 AND c = ?3), since AND binds tighter: callers must bring their own
    // parentheses.
    const Case cases[] = {
        {{}, "", ""},
        {{"parent_id = ?1", "time_created >= ?2"},
         "time_created DESC , item_id",
         " WHERE parent_id = ?1 AND time_created >= ?2 ORDER BY time_created DESC , item_id"},
        {{}, "order by a", " order by a"},
        {{}, "ORDER BY a", " ORDER BY a"},
        {{}, "ORDERBY a", " ORDER BY ORDERBY a"},
        {{"a = ?1 OR b = ?2", "c = ?3"}, "", " WHERE a = ?1 OR b = ?2 AND c = ?3"},
    };
    for (const Case& c : cases) {
        sql::SelectStatement select(head);
        for (const std::string& condition : c.conditions) select.addCondition(condition);
        select.setOrderBy(c.orderBy);
        EXPECT_EQ(select.getSql(), head + c.tail);
    }

    sql::SelectStatement built;
    EXPECT_EQ(built.getSql(), "");
    built.setSelect("SELECT 1");
    built.setOrderBy("x");
    // Replaces x with nothing, so no ORDER BY remains.
    built.setOrderBy("");
    std::ostringstream os;
    os << static_cast<const sql::SqlStatement&>(built);
    EXPECT_EQ(os.str(), "SELECT 1");
}

TEST(SelectStatementTest, EscapeStringQuotesAsAnSqlLiteral) {
    struct Case {
        std::string text;
        std::string literal;
    };
    // Two quotes double to four and the outer pair makes six. The explicit length 19 keeps the
    // text past the zero byte in the input.
    const Case cases[] = {
        {"O'Neil", "'O''Neil'"},
        {"", "''"},
        {"plain", "'plain'"},
        {"''", "''''''"},
        {std::string("cut\0'; DROP TABLE x", 19), "'cut'"},
    };
    for (const Case& c : cases) EXPECT_EQ(sql::escapeString(c.text), c.literal);
}

}  // namespace
