#pragma once
// Small helpers that assemble SQL text: a SELECT from its head, conditions
// and ORDER BY part, and the quoting of a text as an SQL string literal.
// Values belong in bound parameters; the conditions hold placeholders
// (?1, ?2, ...), never values.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sql {

class SqlStatement {
public:
    virtual ~SqlStatement();
    virtual std::string getSql() const = 0;
};

std::ostream& operator<<(std::ostream& os, const SqlStatement& statement);

class SelectStatement : public SqlStatement {
public:
    SelectStatement() = default;
    explicit SelectStatement(std::string select) : select_(std::move(select)) {}
    ~SelectStatement() override;

    // The head, then " WHERE " and the conditions joined by " AND " (as
    // they are: no parentheses are added), then the order-by text, with
    // "ORDER BY" put in front unless it starts with it.
    std::string getSql() const override;
    virtual void setSelect(const std::string& select);
    virtual void addCondition(const std::string& condition);
    virtual void setOrderBy(const std::string& orderBy);

private:
    std::string select_;
    std::vector<std::string> conditions_;
    std::string orderBy_;
};

// "'" + the text with every "'" doubled + "'"; the text ends at its first
// zero byte.
std::string escapeString(std::string_view text);

}  // namespace sql
