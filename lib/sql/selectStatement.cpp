/*
 * Joins the stored parts into SQL text anew on each getSql call, so the setters can run in any
 * order; the parts go in verbatim, and escapeString works apart from them.
 */
#include "sql/selectStatement.h"

#include "misc/stringHelpers.h"

namespace sql {

SqlStatement::~SqlStatement() = default;

std::ostream& operator<<(std::ostream& os, const SqlStatement& statement) { return os << statement.getSql(); }

SelectStatement::~SelectStatement() = default;

std::string SelectStatement::getSql() const {
    std::string sql = select_;
    for (size_t i = 0; i < conditions_.size(); ++i) {
        sql += i == 0 ? " WHERE " : " AND ";
        sql += conditions_[i];
    }
    // An empty text leaves the clause out, so setOrderBy("") undoes an earlier order.
    if (!orderBy_.empty()) {
        sql += misc::startsWithNoCase(orderBy_, "ORDER BY") ? " " : " ORDER BY ";
        sql += orderBy_;
    }
    return sql;
}

void SelectStatement::setSelect(const std::string& select) { select_ = select; }
void SelectStatement::addCondition(const std::string& condition) { conditions_.push_back(condition); }
void SelectStatement::setOrderBy(const std::string& orderBy) { orderBy_ = orderBy; }

std::string escapeString(std::string_view text) {
    // Cut before quoting, so the closing quote still follows: cut, a zero byte and more text gives
    // 'cut'.
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    std::string literal;
    literal.reserve(text.size() + 2);
    literal += '\'';
    for (char c : text) {
        if (c == '\'') literal += '\'';
        literal += c;
    }
    literal += '\'';
    return literal;
}

}  // namespace sql
