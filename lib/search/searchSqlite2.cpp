#include "search/searchSqlite.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "platform/event.h"
#include "platform/threadId.h"
#include "search/indexSettings.h"
#include "search/istring.h"
#include "search/queryParser.h"
#include "search/registries.h"
#include "tools/fileSystem.h"
#include "tools/fileTests.h"
#include "tools/textUtils.h"
#include "xlog/messageLog.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/exception.h"
#include "xsqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace search::internal {

namespace {

std::atomic<int32_t> handleCounter{1000};

// Ids a fill keeps a bit for (8 MB of them at most); a row above them is
// looked up.
constexpr uint32_t kFillIdBits = 1u << 26;

constexpr const char* kInsertSql =
    "INSERT OR REPLACE INTO searchable ( rowid, item_id, parent_id, tstamp, item_url, item_title, item_description ) "
    "VALUES ( ?1 , ?1 , ?2, ?3, ?4, ?5, ?6 )";
constexpr const char* kAppendSql =
    "INSERT INTO searchable ( rowid, item_id, parent_id, tstamp, item_url, item_title, item_description ) "
    "VALUES ( ?1 , ?1 , ?2, ?3, ?4, ?5, ?6 )";
// A look at the stop event is a system call: loops over the rows of a
// query take one every so many rows.
constexpr size_t kStopCheckRows = 256;
// The highlighted fields of up to kHighlightChunk rows, whose ids are
// bound from place kFirstHighlightId on.
constexpr size_t kHighlightChunk = 50;
constexpr size_t kFirstHighlightId = 5;
// A statement's text ending in a list of kHighlightChunk places from
// place first on, its ")" closing it.
std::string withIdPlaces(std::string text, size_t first) {
    for (size_t k = 0; k < kHighlightChunk; ++k) text += (k ? ", ?" : "?") + std::to_string(first + k);
    return text + " )";
}

// The ids from the place from on bound to those places; unused places
// stay NULL.
void bindIdChunk(xsqlite::Statement& statement, const std::vector<uint32_t>& ids, size_t from, size_t first) {
    for (size_t k = 0; k < kHighlightChunk; ++k) {
        const int position = static_cast<int>(first + k);
        if (from + k < ids.size()) {
            statement.bindULong(position, ids[from + k]);
        } else {
            statement.bindNull(position);
        }
    }
}

// Each id of a rowid list handed to FTS5 starts the match anew (its terms'
// lists looked up again, some 75 us a row); a pass over every match costs
// some 0.2 us a match. Rows a few in many matches are looked up one by one,
// rows of a short match list found in one pass over it.
constexpr int64_t kPassMatchesPerRow = 256;
const std::string& highlightSql(bool pass) {
    const auto make = [](bool onePass) {
        std::string text =
            "SELECT rowid, rivno_highlight( searchable, 4, ?3, ?4 ), rivno_highlight( searchable, 5, ?3, ?4 ) FROM "
            "searchable "
            "WHERE searchable MATCH ?1 AND ";
        // The unary plus keeps the list from being handed to FTS5.
        return withIdPlaces(text + (onePass ? "+rowid IN ( " : "rowid IN ( "), kFirstHighlightId);
    };
    static const std::string byRow = make(false);
    static const std::string inOnePass = make(true);
    return pass ? inOnePass : byRow;
}

bool parseId(const char* text, uint32_t& value) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

using Transaction = xsqlite::ScopedTransaction;

// ---- Snippets

bool isSemicolonClauseMark(const std::string& text, size_t p);

// Inline for the common case: the snippet walks test every byte it passes.
inline bool isClauseMark(const std::string& text, size_t p) {
    const char c = text[p];
    if (c == ',' || c == ':') return true;
    return c == ';' && isSemicolonClauseMark(text, p);
}

bool isSemicolonClauseMark(const std::string& text, size_t p) {
    // The end of a numeric character reference "&#...;" is no clause mark.
    size_t k = p;
    int n = 0;
    while (k > 0 && n < 7 && std::isalnum(static_cast<unsigned char>(text[k - 1]))) --k, ++n;
    return !(n >= 1 && k >= 2 && text[k - 1] == '#' && text[k - 2] == '&');
}

bool isSentenceEnd(const std::string& text, size_t p) {
    const char c = text[p];
    if (c != '.' && c != '!' && c != '?') return false;
    if (p + 1 < text.size() && !std::isspace(static_cast<unsigned char>(text[p + 1]))) return false;
    return !(c == '.' && p >= 2 && text[p - 2] == '.');
}

// At most 2 * limit bytes, cut after a sentence end or at a blank when one
// lies beyond limit; a UTF-8 character is never split.
std::string cutPlain(const std::string& text, size_t limit) {
    if (text.size() <= 2 * limit) return text;
    size_t cut = 0;
    for (size_t p = limit; p < 2 * limit; ++p) {
        if (isSentenceEnd(text, p)) cut = p + 1;
    }
    if (cut == 0) {
        for (size_t p = 2 * limit; p > limit; --p) {
            if (text[p] == ' ') {
                cut = p;
                break;
            }
        }
    }
    if (cut == 0) {
        cut = 2 * limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string out = text.substr(0, cut);
    misc::trim(out);
    return out + " ...";
}

// The tokenizer and arguments of the table's DDL ("tokenize='...'"); the
// engine's default when the DDL names none.
std::vector<std::string> tokenizerOfTable(xsqlite::DatabaseConn& conn) {
    std::string sql;
    conn.queryString("SELECT sql FROM sqlite_master WHERE name = 'searchable'", sql);
    std::string spec = "unicode61";
    const size_t at = sql.find("tokenize='");
    if (at != std::string::npos) {
        const size_t end = sql.find('\'', at + 10);
        if (end != std::string::npos) spec = sql.substr(at + 10, end - at - 10);
    }
    std::vector<std::string> words;
    size_t p = 0;
    while (p < spec.size()) {
        const size_t end = std::min(spec.find(' ', p), spec.size());
        if (end > p) words.push_back(spec.substr(p, end - p));
        p = end + 1;
    }
    return words;
}

// FTS5's registration interface on a connection; null without one.
fts5_api* fts5Api(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api && api->iVersion >= 2 ? api : nullptr;
}

// ---- Highlights
//
// highlight() of FTS5 writes the whole column, and grows its result by a
// copy of all of it at every marker: a text of a megabyte with its term
// every few words took a second or more, before a snippet of a few hundred
// bytes was cut from it. rivno_highlight( searchable, column, open, close )
// marks the same spans in one growing string, and only the first
// kMaxHighlights of them within kHighlightWindow bytes from the first: the
// snippet is cut around the densest run of these, and they bound what the
// cut reads. The text after the last marked span is copied as it is, so the
// context around the marks stays the text's own.
constexpr int kMaxHighlights = 256;
constexpr int kHighlightWindow = 64 * 1024;
constexpr const char* kHighlightFunction = "rivno_highlight";

// The instances of the query's phrases in one column, overlapping ones
// taken together, as token ranges.
struct InstanceRuns {
    const std::vector<PhraseInstance>* instances;
    int column;
    size_t next = 0;
    int start = -1;
    int end = -1;

    void advance() {
        start = end = -1;
        for (; next < instances->size(); ++next) {
            const PhraseInstance& i = (*instances)[next];
            if (i.column != column) continue;
            if (start < 0) {
                start = i.offset;
                end = i.last;
            } else if (i.offset <= end) {
                end = std::max(end, i.last);
            } else {
                break;
            }
        }
    }
};

struct HighlightState {
    InstanceRuns runs{nullptr, 0};
    const char* text = nullptr;
    std::string_view open;
    std::string_view close;
    std::string out;
    int copied = 0;    // bytes of text written to out
    int position = 0;  // of the next token
    int marked = 0;
    int windowEnd = 0;
};

int onHighlightToken(void* context, int flags, const char*, int, int startOffset, int endOffset) {
    auto& s = *static_cast<HighlightState*>(context);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    const int position = s.position++;
    if (position == s.runs.start) {
        if (s.marked == 0) s.windowEnd = startOffset + kHighlightWindow;
        if (s.marked >= kMaxHighlights || startOffset > s.windowEnd) return SQLITE_DONE;
        s.out.append(s.text + s.copied, static_cast<size_t>(startOffset - s.copied));
        s.out += s.open;
        s.copied = startOffset;
    }
    if (position == s.runs.end) {
        s.out.append(s.text + s.copied, static_cast<size_t>(endOffset - s.copied));
        s.out += s.close;
        s.copied = endOffset;
        ++s.marked;
        s.runs.advance();
    }
    return SQLITE_OK;
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// The text of a column with the spans of its instances marked; tokenize
// runs the table's tokenizer over (text, size, context, callback).
template <typename Tokenize>
int markInstances(const char* text, int size, int column, const std::vector<PhraseInstance>& instances,
                  std::string_view open, std::string_view close, Tokenize&& tokenize, std::string& out) {
    HighlightState s;
    s.runs = InstanceRuns{&instances, column};
    s.text = text;
    s.open = open;
    s.close = close;
    s.runs.advance();
    s.out.reserve(static_cast<size_t>(size) + 64);
    int rc = tokenize(text, size, static_cast<void*>(&s), static_cast<TokenCallback>(&onHighlightToken));
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc != SQLITE_OK) return rc;
    s.out.append(s.text + s.copied, static_cast<size_t>(size - s.copied));
    out = std::move(s.out);
    return SQLITE_OK;
}

// The row's instances of the query's phrases, in FTS5's order.
int readInstances(const Fts5ExtensionApi* api, Fts5Context* fts, std::vector<PhraseInstance>& instances) {
    int count = 0;
    int rc = api->xInstCount(fts, &count);
    instances.clear();
    for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) instances.push_back({column, offset, offset - 1 + api->xPhraseSize(fts, phrase)});
    }
    return rc;
}

void highlightFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
                       sqlite3_value** values) {
    if (count != 3) {
        sqlite3_result_error(result, "wrong number of arguments to function rivno_highlight()", -1);
        return;
    }
    const int column = sqlite3_value_int(values[0]);
    const char* open = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
    const char* close = reinterpret_cast<const char*>(sqlite3_value_text(values[2]));
    const char* text = nullptr;
    int size = 0;
    int rc = api->xColumnText(fts, column, &text, &size);
    if (rc == SQLITE_OK && !text) return;  // NULL, as highlight() gives
    std::vector<PhraseInstance> instances;
    if (rc == SQLITE_OK) rc = readInstances(api, fts, instances);
    std::string out;
    if (rc == SQLITE_OK) {
        rc = markInstances(
            text, size, column, instances, open ? open : "", close ? close : "",
            [api, fts](const char* t, int n, void* context, TokenCallback callback) {
                return api->xTokenize(fts, t, n, context, callback);
            },
            out);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// rivno_counted( condition ): the condition, and one more match counted
// on this thread when it holds. In the ranking statement's WHERE it counts
// every match that passes its window and channel as the sort meets it,
// where a count(*) of its own walked the matches a second time. The
// condition is its argument, not a term beside it, so that the count
// holds whatever order SQLite tests the terms in.
constexpr const char* kCountedFunction = "rivno_counted";
thread_local int64_t tMatchesCounted = 0;

void countedFunction(sqlite3_context* result, int, sqlite3_value** values) {
    const bool holds = sqlite3_value_int(values[0]) != 0;
    if (holds) ++tMatchesCounted;
    sqlite3_result_int(result, holds ? 1 : 0);
}

// rivno_rank( searchable, sz, weights... ): bm25( searchable, weights... )
// of FTS5 with the opposite sign (higher is better), where sz is the row's
// blob in the table's docsize table, read by the statement's own join.
// bm25() asks FTS5 for the row's length, and FTS5 runs a statement of its
// own for that at every match: two thirds of a ranking's time. The sums
// and the formula are bm25()'s, in its order of operations, so the scores
// are the same doubles and tie as they do. A row without a readable blob
// asks FTS5 for its length, which gives what bm25() gives.
constexpr const char* kRankFunction = "rivno_rank";

struct RankData {
    double averageLength = 0;
    std::vector<double> idf;
    std::vector<double> frequency;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<int64_t*>(count);
    return SQLITE_OK;
}

int rankData(const Fts5ExtensionApi* api, Fts5Context* fts, RankData*& out) {
    out = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
    if (out) return SQLITE_OK;
    auto data = std::make_unique<RankData>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) data->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        int64_t hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, &countRow);
        if (rc != SQLITE_OK) break;
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        if (idf <= 0.0) idf = 1e-6;
        data->idf.push_back(idf);
    }
    if (rc != SQLITE_OK) return rc;
    data->frequency.assign(static_cast<size_t>(phrases), 0.0);
    out = data.get();
    rc = api->xSetAuxdata(fts, data.release(), [](void* p) { delete static_cast<RankData*>(p); });
    if (rc != SQLITE_OK) out = nullptr;
    return rc;
}

// The sum of the column sizes in a docsize blob (SQLite varints, one per
// column, nothing after them); false when the blob is not one.
bool rowLength(const unsigned char* blob, int size, int columns, int& length) {
    if (!blob) return false;
    int at = 0;
    length = 0;
    for (int c = 0; c < columns; ++c) {
        uint32_t value = 0;
        int k = 0;
        for (;; ++k) {
            if (at >= size || k == 5) return false;
            const unsigned char byte = blob[at++];
            value = (value << 7) | (byte & 0x7F);
            if (!(byte & 0x80)) break;
        }
        length += static_cast<int>(value);
    }
    return at == size;
}

// The best rows of a ranking statement by (score, rowid), as its ORDER BY
// has them, with their phrase instances, gathered as rivno_rank scores
// them; set on the thread for the statement's run.
struct RankKeeper {
    struct Row {
        double score;
        int64_t rowid;
        std::vector<PhraseInstance> instances;
        bool kept;  // false: too many instances to keep
    };
    size_t keep = 0;
    bool failed = false;
    std::vector<Row> rows;
    size_t worst = 0;

    static bool before(double score, int64_t rowid, const Row& other) {
        return score > other.score || (score == other.score && rowid < other.rowid);
    }
    void findWorst() {
        worst = 0;
        for (size_t i = 1; i < rows.size(); ++i)
            if (before(rows[worst].score, rows[worst].rowid, rows[i])) worst = i;
    }
    void offer(const Fts5ExtensionApi* api, Fts5Context* fts, double score) {
        if (failed || keep == 0) return;
        const int64_t rowid = api->xRowid(fts);
        if (rows.size() == keep && !before(score, rowid, rows[worst])) return;
        for (const Row& row : rows)
            if (row.rowid == rowid) return;  // the same row's score asked for again
        Row row{score, rowid, {}, true};
        if (readInstances(api, fts, row.instances) != SQLITE_OK) {
            failed = true;
            return;
        }
        // A row whose terms fill its text is highlighted by a match.
        constexpr size_t kMaxKeptRowInstances = 4 * kMaxHighlights;
        if (row.instances.size() > kMaxKeptRowInstances) {
            row.kept = false;
            row.instances = {};
        }
        if (rows.size() < keep) {
            rows.push_back(std::move(row));
        } else {
            rows[worst] = std::move(row);
        }
        if (rows.size() == keep) findWorst();
    }
};
thread_local RankKeeper* tRankKeeper = nullptr;

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int count,
                  sqlite3_value** values) {
    if (count < 1) {
        sqlite3_result_error(result, "wrong number of arguments to function rivno_rank()", -1);
        return;
    }
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    RankData* data = nullptr;
    int rc = rankData(api, fts, data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    const int weights = count - 1;
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) {
            const double w = weights > column ? sqlite3_value_double(values[1 + column]) : 1.0;
            data->frequency[static_cast<size_t>(phrase)] += w;
        }
    }
    int tokens = 0;
    if (rc == SQLITE_OK && !rowLength(static_cast<const unsigned char*>(sqlite3_value_blob(values[0])),
                                      sqlite3_value_bytes(values[0]), api->xColumnCount(fts), tokens)) {
        rc = api->xColumnSize(fts, -1, &tokens);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    const double D = static_cast<double>(tokens);
    double score = 0.0;
    for (size_t i = 0; i < data->idf.size(); ++i) {
        const double f = data->frequency[i];
        score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / data->averageLength)));
    }
    if (tRankKeeper) tRankKeeper->offer(api, fts, score);
    sqlite3_result_double(result, score);
}

}  // namespace

bool registerQueryFunctions(sqlite3* db) {
    fts5_api* api = fts5Api(db);
    bool made = api &&
                api->xCreateFunction(api, kHighlightFunction, nullptr, &highlightFunction, nullptr) == SQLITE_OK &&
                api->xCreateFunction(api, kRankFunction, nullptr, &rankFunction, nullptr) == SQLITE_OK;
    // Not deterministic: SQLite calls it for every row, never once.
    made = sqlite3_create_function_v2(db, kCountedFunction, 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                      &countedFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
           made;
    return made;
}

// One instance of the table's tokenizer on a connection, to tell which
// query terms give a token; does nothing (every term passes) when FTS5
// does not know the tokenizer.
class TermTokenizer {
public:
    TermTokenizer(sqlite3* db, const std::vector<std::string>& spec) {
        if (!db || spec.empty()) return;
        fts5_api* api = fts5Api(db);
        if (!api) return;
        void* context = nullptr;
        if (api->xFindTokenizer(api, spec[0].c_str(), &context, &methods_) != SQLITE_OK) return;
        std::vector<const char*> args;
        for (size_t i = 1; i < spec.size(); ++i) args.push_back(spec[i].c_str());
        if (methods_.xCreate(context, args.data(), static_cast<int>(args.size()), &tokenizer_) != SQLITE_OK)
            tokenizer_ = nullptr;
    }
    ~TermTokenizer() {
        if (tokenizer_) methods_.xDelete(tokenizer_);
    }
    TermTokenizer(const TermTokenizer&) = delete;
    TermTokenizer& operator=(const TermTokenizer&) = delete;

    bool usable() const { return tokenizer_ != nullptr; }
    // The tokens of a document's text as FTS5 gives them to its auxiliary
    // functions.
    int tokenize(const char* text, int size, void* context, TokenCallback callback) const {
        return methods_.xTokenize(tokenizer_, context, FTS5_TOKENIZE_AUX, text, size, callback);
    }

    bool givesToken(std::string_view term) const {
        if (!tokenizer_) return true;
        bool found = false;
        methods_.xTokenize(tokenizer_, &found, FTS5_TOKENIZE_QUERY, term.data(), static_cast<int>(term.size()),
                           &TermTokenizer::onToken);
        return found;
    }

private:
    static int onToken(void* found, int, const char*, int length, int, int) {
        if (length <= 0) return SQLITE_OK;
        *static_cast<bool*>(found) = true;
        return SQLITE_DONE;  // one is enough
    }

    fts5_tokenizer methods_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

namespace {

// The ids and highlighted texts of the rows of a ranked match, read in a
// pass over the matches in rowid order within the caller's snapshot; a
// row the pass does not meet (a stop ends it) leaves the lists.
void readRowTexts(xsqlite::DatabaseConn& conn, const std::string& match, const std::string& conditions,
                  const char* parentId, platform::Event* stopEvent, std::vector<RawSearchResult>& rows,
                  std::vector<uint32_t>& rowIds, std::vector<double>& scores,
                  std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<std::pair<uint32_t, size_t>> byRowid(rowIds.size());
    for (size_t i = 0; i < rowIds.size(); ++i) byRowid[i] = {rowIds[i], i};
    std::sort(byRowid.begin(), byRowid.end());
    texts.assign(rowIds.size(), {});
    std::vector<bool> found(rowIds.size(), false);
    xsqlite::PooledStatement pass(conn,
                                  "SELECT rowid, item_id, parent_id, rivno_highlight( searchable, 4, ?3, ?4 ), "
                                  "rivno_highlight( searchable, 5, ?3, ?4 ) FROM searchable WHERE searchable MATCH ?1" +
                                      conditions + " ORDER BY rowid");
    pass->bindString(1, match);
    if (parentId) pass->bindString(2, parentId);
    pass->bindString(3, kOpenMarker);
    pass->bindString(4, kCloseMarker);
    size_t next = 0;
    for (size_t row = 0; next < byRowid.size(); ++row) {
        if (stopEvent && row % kStopCheckRows == 0 && stopEvent->isSet()) break;
        if (!pass->fetch()) break;
        const uint32_t rowid = static_cast<uint32_t>(pass->getColumnTimeData(0));
        while (next < byRowid.size() && byRowid[next].first < rowid) ++next;
        if (next == byRowid.size() || byRowid[next].first != rowid) continue;
        const size_t at = byRowid[next++].second;
        copyIdText(rows[at].itemId, pass->getColumnStringData(1));
        copyIdText(rows[at].parentId, pass->getColumnStringData(2));
        texts[at] = {pass->getColumnStringData(3), pass->getColumnStringData(4)};
        found[at] = true;
    }
    if (std::find(found.begin(), found.end(), false) == found.end()) return;
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!found[i]) continue;
        rows[kept] = rows[i];
        rowIds[kept] = rowIds[i];
        scores[kept] = scores[i];
        texts[kept] = std::move(texts[i]);
        ++kept;
    }
    rows.resize(kept);
    rowIds.resize(kept);
    scores.resize(kept);
    texts.resize(kept);
}

void replaceMarkers(std::string& text, const std::string& begin, const std::string& end) {
    tools::replaceAll(text, kOpenMarker, begin);
    tools::replaceAll(text, kCloseMarker, end);
}

// The highlighted (title, description) of the rows from the place from on,
// by rowid, kHighlightChunk rows a statement: each MATCH reads the terms'
// lists again, so once per statement rather than once per row. A row the
// match no longer finds is absent.
std::map<uint32_t, std::pair<std::string, std::string>> fetchHighlights(xsqlite::DatabaseConn& conn,
                                                                        const std::string& match,
                                                                        const std::vector<uint32_t>& rowIds,
                                                                        size_t from, platform::Event* stopEvent,
                                                                        int64_t knownMatches = -1) {
    std::map<uint32_t, std::pair<std::string, std::string>> fetched;
    const bool pass =
        knownMatches >= 0 && rowIds.size() > from &&
        knownMatches <= kPassMatchesPerRow * static_cast<int64_t>(std::min(rowIds.size() - from, kHighlightChunk));
    for (; from < rowIds.size(); from += kHighlightChunk) {
        if (stopEvent && stopEvent->isSet()) break;
        xsqlite::PooledStatement highlight(conn, highlightSql(pass));
        highlight->bindString(1, match);
        highlight->bindString(3, kOpenMarker);
        highlight->bindString(4, kCloseMarker);
        bindIdChunk(*highlight, rowIds, from, kFirstHighlightId);
        while (highlight->fetch()) {
            fetched[highlight->getColumnUnsignedLongData(0)] = {highlight->getColumnStringData(1),
                                                                highlight->getColumnStringData(2)};
        }
    }
    return fetched;
}

}  // namespace

namespace {

// What tells the file's state within a read transaction from another's:
// the commits of other connections (the pragma, which starts the
// transaction's snapshot when nothing read yet) and this connection's
// changes. The file's own counter as SQLite's file control gives it is
// current only once something was read, and a deferred BEGIN reads
// nothing. None when the pragma fails.
std::optional<std::pair<int64_t, int64_t>> fileVersion(xsqlite::DatabaseConn& conn) {
    int64_t version = 0;
    try {
        xsqlite::PooledStatement pragma(conn, "PRAGMA data_version");
        if (!pragma->fetch()) return std::nullopt;
        version = pragma->getColumnTimeData(0);
    } catch (const xsqlite::Exception&) {
        return std::nullopt;
    }
    return std::make_pair(version, static_cast<int64_t>(sqlite3_total_changes64(conn.getSqliteHandle())));
}

}  // namespace

void SearchSqlite::keepInstances(xsqlite::DatabaseConn& conn, const std::string& match,
                                 std::map<uint32_t, std::vector<PhraseInstance>> rows) {
    KeptInstances kept;
    if (const auto version = fileVersion(conn)) {
        kept.match = match;
        kept.dataVersion = *version;
        kept.rows = std::move(rows);
    }
    std::lock_guard<std::mutex> lock(connectionsLock_);
    kept.conn = &conn;
    kept.connSerial = serialOf(conn);
    if (kept.rows.empty()) {
        keptInstances_.erase(platform::currentThreadId());
    } else {
        keptInstances_[platform::currentThreadId()] = std::move(kept);
    }
}

bool SearchSqlite::highlightKept(xsqlite::DatabaseConn& conn, const std::string& match,
                                 const std::vector<uint32_t>& itemIds,
                                 std::map<uint32_t, std::pair<std::string, std::string>>& fetched,
                                 std::vector<uint32_t>& rest) {
    const KeptInstances* kept = nullptr;
    {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        const auto found = keptInstances_.find(platform::currentThreadId());
        if (found != keptInstances_.end() && found->second.conn == &conn && found->second.connSerial == serialOf(conn))
            kept = &found->second;
    }
    // The file's state is a connection's own count: a ranking made on
    // another reader cannot be told current.
    if (!kept || kept->match != match || fileVersion(conn) != kept->dataVersion) return false;
    const TermTokenizer& tokenizer = threadTokenizer(conn);
    if (!tokenizer.usable()) return false;
    std::vector<uint32_t> wanted;
    for (uint32_t id : itemIds) (kept->rows.count(id) ? wanted : rest).push_back(id);
    // A rowid lookup without a match reads the row alone.
    static const std::string sql =
        withIdPlaces("SELECT rowid, item_title, item_description FROM searchable WHERE rowid IN ( ", 1);
    const auto tokenize = [&tokenizer](const char* text, int size, void* context, TokenCallback callback) {
        return tokenizer.tokenize(text, size, context, callback);
    };
    for (size_t from = 0; from < wanted.size(); from += kHighlightChunk) {
        xsqlite::PooledStatement read(conn, sql);
        bindIdChunk(*read, wanted, from, 1);
        while (read->fetch()) {
            const uint32_t id = static_cast<uint32_t>(read->getColumnTimeData(0));
            const std::vector<PhraseInstance>& instances = kept->rows.at(id);
            const std::string title = read->getColumnStringData(1);
            const std::string description = read->getColumnStringData(2);
            std::pair<std::string, std::string> texts;
            if (markInstances(title.data(), static_cast<int>(title.size()), 4, instances, kOpenMarker, kCloseMarker,
                              tokenize, texts.first) != SQLITE_OK ||
                markInstances(description.data(), static_cast<int>(description.size()), 5, instances, kOpenMarker,
                              kCloseMarker, tokenize, texts.second) != SQLITE_OK) {
                rest.push_back(id);
                continue;
            }
            fetched[id] = std::move(texts);
        }
    }
    return true;
}

std::string SearchSqlite::makeSnippet(const std::string& text, int32_t maxContextLen, int32_t startBoost) {
    const size_t L = static_cast<size_t>(std::clamp(maxContextLen, 10, 4096));
    const std::string open(kOpenMarker);
    const std::string close(kCloseMarker);
    const size_t M1 = open.size();
    const size_t M2 = close.size();
    std::vector<size_t> opens;
    for (size_t p = text.find(open); p != std::string::npos; p = text.find(open, p + M1)) opens.push_back(p);
    if (opens.empty()) return cutPlain(text, L);

    // 1. The densest run of highlights.
    size_t best = 0;
    long bestCount = -1;
    for (size_t i = 0; i < opens.size(); ++i) {
        long n = 0;
        for (size_t j = i + 1; j < opens.size(); ++j) {
            const long gap = static_cast<long>(opens[j] - opens[j - 1]) - static_cast<long>(2 * M1 + M2);
            if (gap > static_cast<long>(L)) break;
            ++n;
        }
        if (startBoost > 0 && opens[i] < L) n += startBoost;
        if (n > bestCount) bestCount = n, best = i;
    }
    const size_t marker = opens[best];

    // 2. Its start, walking back.
    size_t start = 0;
    std::string prefix;
    {
        size_t p = marker;
        size_t counted = 0;
        long space = -1;
        long clause = -1;
        while (true) {
            if (p == 0) {
                start = 0;
                break;
            }
            --p;
            ++counted;
            if (counted >= L / 3 && isSentenceEnd(text, p)) {
                start = p + 1;
                break;
            }
            if (text[p] == ' ') space = static_cast<long>(p);
            if (isClauseMark(text, p)) clause = static_cast<long>(p);
            if (counted >= L) {
                if (clause >= 0 && marker - static_cast<size_t>(clause) > 2 * L / 3) {
                    start = static_cast<size_t>(clause) + 1;
                    while (start < marker && isClauseMark(text, start)) ++start;
                    prefix = "... ";
                } else if (space >= 0) {
                    start = static_cast<size_t>(space);
                    prefix = "... ";
                } else {
                    start = p;
                    prefix = "...";
                }
                break;
            }
        }
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }

    // 3. The run of highlights it takes in.
    size_t k = best;
    size_t closeAt = text.find(close, opens[k]);
    while (closeAt != std::string::npos && k + 1 < opens.size() && opens[k + 1] >= closeAt + M2 &&
           opens[k + 1] - closeAt - M2 <= L && opens[k + 1] - start < 5 * L) {
        ++k;
        closeAt = text.find(close, opens[k]);
    }

    // 4. Its end, walking forward.
    size_t end = text.size();
    std::string suffix;
    if (closeAt != std::string::npos) {
        const size_t from = closeAt + M2;
        size_t counted = 0;
        long space = -1;
        long clause = -1;
        for (size_t q = from;; ++q) {
            if (q + 1 >= text.size()) {
                end = text.size();
                break;
            }
            ++counted;
            if (counted >= L / 3 && isSentenceEnd(text, q)) {
                end = q + 1;
                break;
            }
            if (text[q] == ' ') space = static_cast<long>(q);
            if (isClauseMark(text, q)) clause = static_cast<long>(q);
            if (counted >= L) {
                if (clause >= 0 && static_cast<size_t>(clause) - from > 2 * L / 3) {
                    size_t c = static_cast<size_t>(clause);
                    while (c > from && isClauseMark(text, c - 1)) --c;
                    end = c + 1;
                    suffix = " ...";
                } else if (space >= 0) {
                    end = static_cast<size_t>(space);
                    suffix = " ...";
                } else {
                    end = q;
                    suffix = "...";
                }
                break;
            }
        }
    }

    // 5. Never cut a marker or a character.
    if (end < text.size()) {
        for (size_t back = 1; back < std::max(M1, M2) && back <= end; ++back) {
            const size_t at = end - back;
            if (text.compare(at, M2, close) == 0) {
                end = at + M2;
                break;
            }
            if (text.compare(at, M1, open) == 0) {
                end = at;
                break;
            }
        }
        while (end > start && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    if (end < start) end = start;
    std::string body = text.substr(start, end - start);
    misc::trim(body);
    return prefix + body + suffix;
}

// ---- The engine

SearchSqlite::SearchSqlite(bool stemming, platform::Event* stopEvent)
    : handle_(++handleCounter), stemming_(stemming), stopEvent_(stopEvent) {}

SearchSqlite::~SearchSqlite() { closeIndex(handle_); }

tools::FilePath SearchSqlite::dbPath(const tools::DirPath& folder) {
    return tools::FilePath(folder.str() + kSearchDbName);
}

std::string SearchSqlite::tokenizerFor(const std::string& setting) const {
    bool plain = !setting.empty();
    for (char c : setting) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ' ') plain = false;
    }
    if (plain) return setting;
    if (!setting.empty()) {
        XLOG_ALWAYS() << "SqliteTokenizer \"" << setting << "\" is not a plain tokenizer specification; using the "
                      << "built-in one." << std::endl;
    }
    return stemming_ ? "porter unicode61 remove_diacritics 2" : "unicode61 remove_diacritics 2";
}

void SearchSqlite::createIndex(const tools::DirPath& folder, StopWordList, int32_t, config::Store* store) {
    const std::string setting = store ? store->getDebugString("SqliteTokenizer") : std::string();
    auto conn = xsqlite::DatabaseConn::createDatabase(dbPath(folder));
    conn->exec(
        "CREATE VIRTUAL TABLE searchable USING fts5 ( item_id, parent_id, tstamp, item_url, item_title, "
        "item_description, tokenize='" +
        tokenizerFor(setting) + "' )");
}

void SearchSqlite::unlockIndex(const tools::DirPath&) {}

bool SearchSqlite::isIndexPresent(const tools::DirPath& folder) { return tools::fileExists(dbPath(folder)); }

bool SearchSqlite::isIndexDamaged(const tools::DirPath& folder, bool thorough) {
    try {
        xsqlite::DatabaseConn conn(dbPath(folder));
        // Reads every page once: a few tenths of a second for an index of a
        // hundred megabytes. FTS5's own check also tokenizes every row
        // again, several times as long, so it runs only where nothing waits
        // for it.
        std::string verdict;
        conn.queryString("PRAGMA quick_check(1)", verdict);
        if (verdict != "ok") {
            XLOG_ALWAYS() << "The search index " << dbPath(folder).str() << " is damaged: " << verdict << std::endl;
            return true;
        }
        int32_t tables = 0;
        conn.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'searchable'", tables);
        if (tables != 1) {
            XLOG_ALWAYS() << "The search index " << dbPath(folder).str() << " has no table." << std::endl;
            return true;
        }
        if (thorough) conn.exec("INSERT INTO searchable ( searchable ) VALUES ( 'integrity-check' )");
        return false;
    } catch (const xsqlite::Exception& e) {
        if (!isIndexDamageError(e)) throw;
        XLOG_ALWAYS() << "The search index " << dbPath(folder).str() << " is damaged: " << e.what() << std::endl;
        return true;
    }
}

int32_t SearchSqlite::openIndex(const tools::DirPath& folder, StopWordList, int32_t, config::Store* store) {
    auto conn = std::make_unique<xsqlite::DatabaseConn>(dbPath(folder));
    rawResultsFolder_ = tools::DirPath(store ? store->getDebugString("SaveRawSearchResults") : std::string());
    escapeDisabled_ = store ? store->getDebugBool("DisableEscapeQueryStringForSQLite", false) : false;
    path_ = dbPath(folder);
    try {
        tokenizer_ = tokenizerOfTable(*conn);
    } catch (const xsqlite::Exception&) {
        tokenizer_.clear();
    }
    conn_ = std::move(conn);
    return handle_;
}

void SearchSqlite::closeIndex(int32_t) {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    tokenizers_.clear();
    keptInstances_.clear();
    // A fill's transaction goes with its connection.
    fills_.clear();
    connections_.clear();
    unmappedConnections_.clear();
    idleReaders_.clear();
    readerSerials_.clear();
    mappedReader_ = nullptr;
    mapping_ = false;
    ++openCount_;
    conn_.reset();
}

std::unique_ptr<xsqlite::DatabaseConn> SearchSqlite::makeReader(bool mapped) {
    auto conn = std::make_unique<xsqlite::DatabaseConn>(path_);
    // Every thread may read through it, one call at a time.
    conn->setOwnerThreadId(0);
    // A ranked query reads the pages of every match; mapping the file
    // spares a read call and a copy per page. One reader maps it: every
    // map of the file counts its pages read in the process's resident
    // size again.
    if (mapped) conn->exec("PRAGMA mmap_size = 2147418112", true);
    conn->exec("PRAGMA cache_size = -8192", true);
    if (!registerQueryFunctions(conn->getSqliteHandle()))
        XLOG_ALWAYS() << "The search index's query functions could not be registered." << std::endl;
    return conn;
}

uint64_t SearchSqlite::serialOf(const xsqlite::DatabaseConn& conn) const {
    const auto found = readerSerials_.find(&conn);
    return found == readerSerials_.end() ? 0 : found->second;
}

namespace {
// Readers kept idle beyond the searches running: a page's requests come
// a few at once.
constexpr size_t kIdleReaders = 2;
}  // namespace

SearchSqlite::ReadLease::ReadLease(SearchSqlite& owner) : owner_(owner) {
    bool mapped = false;
    {
        std::lock_guard<std::mutex> lock(owner.connectionsLock_);
        if (!owner.conn_) throw Exception(istring(12201));
        const auto own = owner.connections_.find(platform::currentThreadId());
        if (own != owner.connections_.end() && own->second) {
            conn_ = own->second.get();
            return;
        }
        opened_ = owner.openCount_;
        auto& idle = owner.idleReaders_;
        if (!idle.empty()) {
            // The mapped reader first: its reads are the cheaper.
            auto pick = std::find_if(idle.begin(), idle.end(),
                                     [&owner](const auto& c) { return c.get() == owner.mappedReader_; });
            if (pick == idle.end()) pick = idle.end() - 1;
            reader_ = std::move(*pick);
            idle.erase(pick);
            conn_ = reader_.get();
            return;
        }
        // Claimed before the open, outside the lock: another thread's
        // reader made meanwhile reads through its cache.
        mapped = !owner.mapping_;
        owner.mapping_ = true;
    }
    try {
        reader_ = owner.makeReader(mapped);
    } catch (...) {
        std::lock_guard<std::mutex> lock(owner.connectionsLock_);
        if (mapped && opened_ == owner.openCount_) owner.mapping_ = false;
        throw;
    }
    conn_ = reader_.get();
    std::lock_guard<std::mutex> lock(owner.connectionsLock_);
    if (opened_ != owner.openCount_) return;  // closed meanwhile: it goes with the call
    if (mapped) owner.mappedReader_ = conn_;
    owner.readerSerials_[conn_] = ++owner.nextReaderSerial_;
}

SearchSqlite::ReadLease::~ReadLease() {
    if (!reader_) return;
    std::unique_ptr<xsqlite::DatabaseConn> surplus;
    std::unique_ptr<TermTokenizer> tokenizer;
    {
        std::lock_guard<std::mutex> lock(owner_.connectionsLock_);
        auto& idle = owner_.idleReaders_;
        if (owner_.conn_ && opened_ == owner_.openCount_) {
            if (idle.size() < kIdleReaders) {
                idle.push_back(std::move(reader_));
                return;
            }
            // The mapped reader stays, another goes: a map made anew would
            // read its pages again.
            if (reader_.get() == owner_.mappedReader_) std::swap(reader_, idle.front());
        }
        surplus = std::move(reader_);
        const auto found = owner_.tokenizers_.find(surplus.get());
        if (found != owner_.tokenizers_.end()) {
            tokenizer = std::move(found->second);
            owner_.tokenizers_.erase(found);
        }
        if (opened_ == owner_.openCount_) {
            owner_.readerSerials_.erase(surplus.get());
            if (owner_.mappedReader_ == surplus.get()) {
                owner_.mappedReader_ = nullptr;
                owner_.mapping_ = false;
            }
        }
    }
    // The tokenizer before its connection; both outside the lock.
    tokenizer.reset();
    surplus.reset();
}

xsqlite::DatabaseConn& SearchSqlite::threadConn() {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    if (!conn_) throw Exception(istring(12201));
    std::unique_ptr<xsqlite::DatabaseConn>& conn = connections_[platform::currentThreadId()];
    if (!conn) {
        conn = std::make_unique<xsqlite::DatabaseConn>(path_);
        // A ranked query reads the pages of every match; mapping the file
        // (up to the largest map SQLite takes) spares a read call and a
        // copy per page: a third of a pass over a large index.
        conn->exec("PRAGMA mmap_size = 2147418112", true);
        conn->exec("PRAGMA cache_size = -8192", true);
        // A round's commits write FTS5's structure page and the leaves of
        // its merges to the log again and again: a checkpoint every 1000
        // pages copied the same pages into the file, synced both and cut
        // the log back seven times in a round of 1,000 feeds, a tenth of
        // the index thread's time. At 8000 pages, as the archive has it,
        // such a round checkpoints once, and the close takes the rest.
        conn->exec("PRAGMA wal_autocheckpoint = 8000", true);
        if (!registerQueryFunctions(conn->getSqliteHandle()))
            XLOG_ALWAYS() << "The search index's query functions could not be registered." << std::endl;
    }
    return *conn;
}

const TermTokenizer& SearchSqlite::threadTokenizer(xsqlite::DatabaseConn& conn) {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    std::unique_ptr<TermTokenizer>& tokenizer = tokenizers_[&conn];
    if (!tokenizer) tokenizer = std::make_unique<TermTokenizer>(conn.getSqliteHandle(), tokenizer_);
    return *tokenizer;
}

SearchSqlite::Fill* SearchSqlite::threadFill() {
    std::lock_guard<std::mutex> lock(connectionsLock_);
    auto found = fills_.find(platform::currentThreadId());
    return found == fills_.end() ? nullptr : &found->second;
}

namespace {

// FTS5's memory for the pending terms of a transaction (the table's
// default), and a rebuild's fill's and a span's: see setBulkFill and
// setAddSpan.
constexpr int64_t kDefaultHashSize = int64_t{1} << 20;
constexpr int64_t kLargeHashSize = int64_t{8} << 20;
// How many segments of a level FTS5 merges at once: the table's default,
// and a rebuild's fill's and a span's (see setBulkFill and setAddSpan).
constexpr int64_t kDefaultAutomerge = 4;
constexpr int64_t kLargeAutomerge = 8;

// One of the table's stored settings, in the connection's transaction if
// one is open.
void setStoredOption(xsqlite::DatabaseConn& conn, const char* name, int64_t value) {
    conn.exec(std::string("INSERT INTO searchable ( searchable , rank ) VALUES ( '") + name + "' , " +
              std::to_string(value) + " )");
}

// The table's stored value of a setting; none when it stores none (FTS5
// then takes its default).
std::optional<int64_t> storedOption(xsqlite::DatabaseConn& conn, const char* name) {
    xsqlite::PooledStatement select(conn, "SELECT v FROM searchable_config WHERE k = ?1");
    select->bindString(1, name);
    if (!select->fetch()) return std::nullopt;
    return select->getColumnTimeData(0);
}

// The merge setting as it was before a span: FTS5 takes the value (which
// also tells the other connections to read the settings again), and a
// table that stored none stores none again. A value of a span's own (one
// left by a span cut short) is not given back.
void restoreAutomerge(xsqlite::DatabaseConn& conn, std::optional<int64_t> before) {
    if (before && *before != kLargeAutomerge) {
        setStoredOption(conn, "automerge", *before);
        return;
    }
    Transaction transaction(conn);
    setStoredOption(conn, "automerge", kDefaultAutomerge);
    conn.exec("DELETE FROM searchable_config WHERE k = 'automerge'");
    transaction.commit();
}

}  // namespace

void SearchSqlite::addDocuments(int32_t, const IndexDocument* documents, int32_t count, int32_t) {
    xsqlite::DatabaseConn& conn = threadConn();
    xsqlite::PooledStatement replace(conn, kInsertSql);
    xsqlite::PooledStatement append(conn, kAppendSql);
    // In a fill the documents join its open transaction; otherwise they
    // are a transaction. Not a savepoint for each add in a fill: FTS5
    // writes its pending terms out at every savepoint as at a commit.
    Fill* const fill = threadFill();
    // An update round's adds touch the pages of the segments their merges
    // read: through the map, every page of a growing index became part of
    // the process's resident size for good (some 20 MB per 1,000 feeds,
    // never given back). A connection that adds outside a fill reads them
    // into its bounded cache instead (a round's span of adds too); the
    // queries' connections keep the map.
    if (!fill || !fill->bulk) {
        bool mapped = false;
        {
            std::lock_guard<std::mutex> lock(connectionsLock_);
            mapped = unmappedConnections_.insert(&conn).second;
        }
        if (mapped) conn.exec("PRAGMA mmap_size = 0", true);
    }
    std::optional<Transaction> transaction;
    if (fill) {
        if (!fill->open) {
            conn.beginTransaction();
            fill->open = true;
            if (!fill->bulk) {
                try {
                    setStoredOption(conn, "hashsize", kLargeHashSize);
                    fill->automergeBefore = storedOption(conn, "automerge");
                    setStoredOption(conn, "automerge", kLargeAutomerge);
                } catch (...) {
                    fill->open = false;
                    conn.rollbackTransaction();
                    throw;
                }
            }
        }
    } else {
        transaction.emplace(conn);
    }
    // A failed add in a fill takes the fill's whole transaction back with
    // it: a statement rolled back inside FTS5 drops all of its pending
    // terms, those of the rows before it too.
    const auto takeBack = [&] {
        if (!fill) {
            transaction->rollback();
            return;
        }
        fill->open = false;
        fill->lost = true;
        try {
            conn.rollbackTransaction();
        } catch (const std::exception&) {
        }
    };
    try {
        addDocumentRows(conn, *replace, *append, documents, count, fill);
    } catch (...) {
        takeBack();
        throw;
    }
    if (stopEvent_ && stopEvent_->isSet()) {
        takeBack();
        return;
    }
    if (!fill) transaction->commit();
}

void SearchSqlite::addDocumentRows(xsqlite::DatabaseConn& conn, xsqlite::Statement& replace, xsqlite::Statement& append,
                                   const IndexDocument* documents, int32_t count, Fill* fill) {
    // A row above every row of the table replaces none: it goes in without
    // the replace's look for an old row (three more statements inside
    // FTS5 for each row). New items have the highest ids, so nearly all
    // rows take that way; a row below them is looked up by its rowid
    // first, one step into the content table, and goes in the same way
    // when it is not there (a rebuild fills channels in any id order). In
    // a fill, a row above the table's highest at the fill's start is there
    // only if the fill added it, which its bits tell without the look-up.
    xsqlite::PooledStatement present(conn, "SELECT 1 FROM searchable WHERE rowid = ?1");
    int64_t highest = 0;
    {
        xsqlite::PooledStatement last(conn, "SELECT rowid FROM searchable ORDER BY rowid DESC LIMIT 1");
        if (last->fetch()) highest = last->getColumnTimeData(0);
    }
    const auto addedInFill = [fill](uint32_t id) -> std::optional<bool> {
        if (!fill || id <= fill->highestBefore || id >= kFillIdBits) return std::nullopt;
        const size_t word = id / 64;
        return word < fill->added.size() && (fill->added[word] >> (id % 64) & 1) != 0;
    };
    const auto markAdded = [fill](uint32_t id) {
        if (!fill || id <= fill->highestBefore || id >= kFillIdBits) return;
        const size_t word = id / 64;
        if (word >= fill->added.size()) fill->added.resize(std::max(word + 1, fill->added.size() * 2), 0);
        fill->added[word] |= uint64_t{1} << (id % 64);
    };
    // The rows are bound and stepped through SQLite itself: the wrapper's
    // thread check and trace look-ups on each of seven calls a row were a
    // tenth of the adding beside FTS5's own work.
    sqlite3* const db = conn.getSqliteHandle();
    const auto check = [&conn, db](int rc) {
        if (rc != SQLITE_OK) throw xsqlite::Exception(rc, conn.errorMessage(rc, sqlite3_errmsg(db)));
    };
    const auto bindText = [&check](sqlite3_stmt* statement, int position, const char* text) {
        check(sqlite3_bind_text(statement, position, text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0,
                                SQLITE_STATIC));
    };
    for (int32_t i = 0; i < count; ++i) {
        // Every so many rows, as the query loops do: a batch of a thousand
        // rows took a thousand system calls. What is added after a stop is
        // taken back with the rest by the caller's own look at the event.
        if (stopEvent_ && static_cast<size_t>(i) % kStopCheckRows == 0 && stopEvent_->isSet()) return;
        const IndexDocument& d = documents[i];
        uint32_t id = 0;
        if (!parseId(d.itemId, id)) throw Exception(istring(12204).format(d.itemId ? d.itemId : ""));
        bool fresh = static_cast<int64_t>(id) > highest;
        if (fresh) {
            highest = id;
        } else if (const std::optional<bool> added = addedInFill(id)) {
            fresh = !*added;
        } else {
            present->reset(true);
            present->bindULong(1, id);
            fresh = !present->fetch();
            present->reset(true);
        }
        sqlite3_stmt* const insert = (fresh ? append : replace).getHandle();
        sqlite3_reset(insert);
        check(sqlite3_bind_int64(insert, 1, id));
        bindText(insert, 2, d.parentId);
        check(sqlite3_bind_int64(insert, 3, d.tstamp));
        bindText(insert, 4, d.url);
        bindText(insert, 5, d.title);
        bindText(insert, 6, d.description);
        const int rc = sqlite3_step(insert);
        // The texts are the caller's: no binding outlives the row.
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
        if (rc != SQLITE_DONE) check(rc == SQLITE_ROW ? SQLITE_MISUSE : rc);
        markAdded(id);
    }
}

void SearchSqlite::deleteItems(int32_t, const uint32_t* itemIds, int32_t count, int32_t) {
    if (count <= 0) return;
    xsqlite::DatabaseConn& conn = threadConn();
    Transaction transaction(conn);
    // The ids are the rowids: a point delete each, where a test of the
    // item_id column would read every row of the table.
    xsqlite::PooledStatement remove(conn, "DELETE FROM searchable WHERE rowid = ?1");
    for (int32_t i = 0; i < count; ++i) {
        remove->reset(true);
        remove->bindULong(1, itemIds[i]);
        remove->exec();
    }
    transaction.commit();
}

void SearchSqlite::deleteItemsForParentId(int32_t, uint32_t parentId, int32_t) {
    xsqlite::DatabaseConn& conn = threadConn();
    Transaction transaction(conn);
    // The parent id column is indexed: its rows are found through the index.
    xsqlite::PooledStatement remove(
        conn, "DELETE FROM searchable WHERE rowid IN ( SELECT rowid FROM searchable WHERE searchable MATCH ?1 )");
    remove->bindString(1, "parent_id : \"" + std::to_string(parentId) + "\"");
    remove->exec();
    transaction.commit();
}

bool SearchSqlite::getHighestItemId(int32_t, uint32_t parentId, uint32_t& itemId) {
    xsqlite::DatabaseConn& conn = threadConn();
    // The parent's rows through the index of its column, read from the
    // highest rowid (the item id) down: one row.
    xsqlite::PooledStatement select(
        conn, "SELECT rowid FROM searchable WHERE searchable MATCH ?1 ORDER BY rowid DESC LIMIT 1");
    select->bindString(1, "parent_id : \"" + std::to_string(parentId) + "\"");
    itemId = select->fetch() ? select->getColumnUnsignedLongData(0) : 0;
    return true;
}

void SearchSqlite::deleteAllItems(int32_t, int32_t) {
    xsqlite::DatabaseConn& conn = threadConn();
    Transaction transaction(conn);
    conn.exec("DELETE FROM searchable");
    transaction.commit();
}

void SearchSqlite::optimizeIndex(int32_t) {}

// FTS5 keeps the terms of the documents added in a transaction in memory
// and writes them out as a new segment when that memory passes its hash
// size (1 MB unless set) or at the commit; the segments are merged later,
// again and again as they grow. A fill with 8 MB writes an eighth of the
// segments and merges them less: a fifth less work for the whole fill.
// Its merges take eight segments of a level at once instead of four (the
// automerge setting), so each row's terms are merged into fewer levels:
// an eighth less work again (13% of the instructions of FTS5's work for
// 90,000 rows), for a few more segments in each level until the program's
// own updates merge them by fours again.
// The sizes are among the table's stored settings, so they are set back
// once the fill is over (a fill cut short leaves the larger ones, which
// only let the program's own small updates use more memory and merge a
// little later).
// The fill's own transaction spares a commit for every add: each commit
// writes out FTS5's pending terms as a segment, and merging those was a
// third of a rebuild's indexing.
void SearchSqlite::setBulkFill(int32_t handle, bool on) {
    xsqlite::DatabaseConn& conn = threadConn();
    const auto setOption = [&conn](const char* name, int64_t value) { setStoredOption(conn, name, value); };
    if (on) {
        if (threadFill()) return;
        setOption("hashsize", kLargeHashSize);
        setOption("automerge", kLargeAutomerge);
        beginFill(conn, true);
        return;
    }
    const Fill* const fill = threadFill();
    if (!fill || !fill->bulk) return;
    endFill(handle);
    setOption("hashsize", kDefaultHashSize);
    setOption("automerge", kDefaultAutomerge);
}

// A round's adds come a batch of feeds at a time, each batch a commit of its
// own: every commit writes FTS5's pending terms out as a segment, merges
// segments and may checkpoint the log, a third of a round's adding. A span
// takes several batches into one transaction, and FTS5 keeps up to 8 MB of
// their terms (set in the transaction and set back before its commit, so
// that the stored size stays the default whatever becomes of the span)
// instead of writing a segment every megabyte: at 1 MB the span wrote as
// many segments as the commits it spared, and took no work off. The
// connection stays unmapped, as for every add outside a rebuild.
// A span's merges also take eight segments of a level at once, as a
// fill's do: a span's commit writes its terms out and merges segments,
// and by fours every row's terms went through more levels of merges
// (bare FTS5 adding a round's 27,000 rows in five such commits took about
// a quarter less CPU by eights). That setting must hold at the commit,
// where FTS5 writes and merges, so the one stored before the span is
// given back after it, in a statement of its own; one left at eight (a
// give-back that failed, a crash between the two) only merges by eights
// until the next span's end. Either way the rows, their terms and what a
// query finds are the same: only how the segments are grouped differs.
void SearchSqlite::setAddSpan(int32_t handle, bool on) {
    const Fill* const fill = threadFill();
    if (on) {
        if (!fill) beginFill(threadConn(), false);
        return;
    }
    if (fill && !fill->bulk) endFill(handle);
}

void SearchSqlite::beginFill(xsqlite::DatabaseConn& conn, bool bulk) {
    Fill fill;
    fill.bulk = bulk;
    xsqlite::PooledStatement last(conn, "SELECT rowid FROM searchable ORDER BY rowid DESC LIMIT 1");
    if (last->fetch()) fill.highestBefore = last->getColumnTimeData(0);
    last->reset(true);
    std::lock_guard<std::mutex> lock(connectionsLock_);
    fills_[platform::currentThreadId()] = std::move(fill);
}

void SearchSqlite::endFill(int32_t handle) {
    xsqlite::DatabaseConn& conn = threadConn();
    std::exception_ptr failure;
    try {
        commitBulkFill(handle);
    } catch (...) {
        failure = std::current_exception();
        try {
            conn.rollbackTransaction();
        } catch (const std::exception&) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(connectionsLock_);
        fills_.erase(platform::currentThreadId());
    }
    if (failure) std::rethrow_exception(failure);
}

void SearchSqlite::commitBulkFill(int32_t) {
    Fill* const fill = threadFill();
    if (!fill) return;
    fill->lost = false;
    if (!fill->open) return;
    fill->open = false;
    xsqlite::DatabaseConn& conn = threadConn();
    try {
        if (!fill->bulk) setStoredOption(conn, "hashsize", kDefaultHashSize);
        conn.commitTransaction();
    } catch (...) {
        fill->lost = true;
        try {
            conn.rollbackTransaction();
        } catch (const std::exception&) {
        }
        throw;
    }
    if (fill->bulk) return;
    // The span's rows are committed whatever becomes of this.
    try {
        restoreAutomerge(conn, fill->automergeBefore);
    } catch (const std::exception& e) {
        XLOG_ALWAYS() << "The search index's merge setting was not set back: " << e.what() << std::endl;
    }
}

bool SearchSqlite::bulkFillKept(int32_t) {
    const Fill* const fill = threadFill();
    return !fill || !fill->lost;
}
void SearchSqlite::unlockIndexForHandle(int32_t) {}

void SearchSqlite::freeQueryResults(int32_t, RawSearchResult* results) { delete[] results; }

namespace {

// A row's highlighted texts as results show them: the markers made the
// caller's, the description cut to its context.
void keepHighlights(const IndexSettings& settings, std::string title, std::string description,
                    const std::string& begin, const std::string& end, HighlightedTexts& fields) {
    replaceMarkers(title, begin, end);
    if (settings.searchHiliteMaxContextLen > 0) {
        description = SearchSqlite::makeSnippet(description, settings.searchHiliteMaxContextLen,
                                                settings.defaultHiliteDensityStartOfContentBoost);
    }
    replaceMarkers(description, begin, end);
    fields[kFieldTitle] = std::move(title);
    fields[kFieldDescription] = std::move(description);
}

}  // namespace

bool SearchSqlite::highlightItems(int32_t, const QueryParams& params, const std::vector<uint32_t>& itemIds,
                                  const std::string& highlightBegin, const std::string& highlightEnd,
                                  HighlightedFields& highlights) {
    const IndexSettings& settings = indexSettings();
    const ReadLease lease(*this);
    xsqlite::DatabaseConn& conn = lease.conn();
    const std::string match = matchOf(conn, params);
    if (match.empty() || itemIds.empty()) return true;
    const std::string begin = highlightBegin.empty() ? settings.searchHiliteBeginMarker : highlightBegin;
    const std::string end = highlightEnd.empty() ? settings.searchHiliteEndMarker : highlightEnd;
    std::map<uint32_t, std::pair<std::string, std::string>> fetched;
    try {
        xsqlite::ReadTransaction snapshot(conn);
        // An item's rowid is its id. The rows the last ranking kept the
        // instances of need no match; the others are matched again.
        std::vector<uint32_t> rest;
        if (!highlightKept(conn, match, itemIds, fetched, rest)) rest = itemIds;
        if (!rest.empty()) fetched.merge(fetchHighlights(conn, match, rest, 0, stopEvent_, params.knownMatches));
    } catch (const xsqlite::Exception& e) {
        if (isIndexDamageError(e)) throw;
        throw Exception(istring(12222));
    }
    for (auto& [id, texts] : fetched)
        keepHighlights(settings, std::move(texts.first), std::move(texts.second), begin, end, highlights[id]);
    return true;
}

bool SearchSqlite::readParentIds(int32_t, const std::vector<uint32_t>& itemIds,
                                 std::vector<std::pair<uint32_t, uint32_t>>& parents) {
    // A rowid lookup without a match reads the row alone.
    static const std::string sql = withIdPlaces("SELECT rowid, parent_id FROM searchable WHERE rowid IN ( ", 1);
    const ReadLease lease(*this);
    xsqlite::DatabaseConn& conn = lease.conn();
    try {
        xsqlite::ReadTransaction snapshot(conn);
        for (size_t from = 0; from < itemIds.size(); from += kHighlightChunk) {
            xsqlite::PooledStatement read(conn, sql);
            bindIdChunk(*read, itemIds, from, 1);
            while (read->fetch()) {
                uint32_t parent = 0;
                if (!parseId(read->getColumnStringData(1).c_str(), parent)) continue;
                parents.emplace_back(static_cast<uint32_t>(read->getColumnTimeData(0)), parent);
            }
        }
    } catch (const xsqlite::Exception& e) {
        if (isIndexDamageError(e)) throw;
        throw Exception(istring(12222));
    }
    return true;
}

std::string SearchSqlite::matchOf(xsqlite::DatabaseConn& conn, const QueryParams& params) {
    // The column filter, in the order of the fields.
    std::string columns;
    for (int32_t i = 0; i < params.fieldCount; ++i) {
        const char* column = columnOfField(params.fields[i] ? params.fields[i] : "");
        if (!column || columns.find(column) != std::string::npos) continue;
        if (!columns.empty()) columns += " ";
        columns += column;
    }
    const std::string text = params.queryText ? params.queryText : "";
    std::string expression = text;
    if (!escapeDisabled_) {
        const TermTokenizer& tokenizer = threadTokenizer(conn);
        expression =
            translateQuery(text, [&tokenizer](std::string_view term) { return tokenizer.givesToken(term); }).expression;
    }
    if (columns.empty() || expression.empty()) return std::string();
    return "{" + columns + "} : (" + expression + ")";
}

void SearchSqlite::executeQuery(int32_t, const QueryParams& params, int32_t queryKind, RawSearchResult*& outResults,
                                int32_t& outCount, std::unique_ptr<QueryResultsHolder>& holder,
                                const std::string& highlightBegin, const std::string& highlightEnd,
                                HighlightedFields* highlights) {
    const IndexSettings& settings = indexSettings();
    const ReadLease lease(*this);
    xsqlite::DatabaseConn& conn = lease.conn();
    const std::string match = matchOf(conn, params);

    std::vector<RawSearchResult> rows;
    std::vector<uint32_t> rowIds;
    // Highlighted (title, description) read with the rows, when the query
    // made them.
    std::vector<std::pair<std::string, std::string>> inlineTexts;
    std::vector<std::pair<std::string, std::string>> acceptedTexts;
    bool inlineHighlights = false;
    if (!match.empty()) {
        std::string conditions;
        if (!settings.forceUnlimitedSearchQueryTimestamps) {
            if (params.windowStart > 0) conditions += " AND tstamp >= " + std::to_string(params.windowStart);
            if (params.windowEnd > 0 && params.windowEnd < 0xFFFFFFFFLL) {
                conditions += " AND tstamp <= " + std::to_string(params.windowEnd);
            }
        }
        // Filtering by channel inside the ranked select gives the same
        // percent ranks as filtering outside it: both rank after the filter.
        if (params.parentId) conditions += " AND parent_id = ?2";
        const std::string weights = "0,0,0,0," + std::to_string(settings.searchTitleWeight) + "," +
                                    std::to_string(settings.searchDescriptionWeight);
        const bool limited = params.maxResults > 0;
        const std::string limit = limited ? " LIMIT " + std::to_string(params.maxResults) : std::string();
        enum class Shape { Window, TopN, Newest } shape;
        if (params.order == OrderNewestFirst) {
            shape = Shape::Newest;
        } else if (limited) {
            shape = Shape::TopN;
        } else {
            shape = Shape::Window;
        }
        // The best ids of many matches come from SQLite's own sort, which
        // meets every match: it counts them too.
        const bool wantTexts = highlights || (!rawResultsFolder_.isEmpty() && (queryKind == 1 || queryKind == 4));
        const bool countedSort = shape == Shape::TopN && params.idsOnly && !wantTexts;
        xsqlite::ReadTransaction snapshot(conn);
        double total = 0;
        if (shape == Shape::TopN && !countedSort) {
            try {
                xsqlite::PooledStatement counter(
                    conn, "SELECT count(*) FROM searchable WHERE searchable MATCH ?1" + conditions);
                counter->bindString(1, match);
                if (params.parentId) counter->bindString(2, params.parentId);
                if (counter->fetch()) total = counter->getColumnDoubleData(0);
            } catch (const xsqlite::Exception& e) {
                if (isIndexDamageError(e)) throw;
                throw Exception(istring(12222));
            }
        }
        // Highlights are made in the query itself wherever that makes them
        // for the returned rows only (newest first stops the scan at the
        // limit, the index's own ranking sorts the matches by their rowids
        // and ranks alone and reads the best rows); a ranked query without a limit
        // gets them in a second pass over its matches, and the best rows of
        // many matches afterwards, a chunk of rows at a time.
        if (shape == Shape::TopN && !countedSort && params.matchCount) *params.matchCount = static_cast<int64_t>(total);
        inlineHighlights = wantTexts && (shape == Shape::Newest || shape == Shape::TopN);
        // Every match wanted: its texts come from a second pass.
        const bool passHighlights = wantTexts && shape == Shape::Window;
        const std::string texts = inlineHighlights ? ", rivno_highlight( searchable, 4, ?3, ?4 ) AS item_title_h, "
                                                     "rivno_highlight( searchable, 5, ?3, ?4 ) AS item_description_h"
                                                   : std::string();
        // The rows' lengths come from the join, one step of this
        // statement's own cursor a match (see rivno_rank).
        const std::string score =
            std::string(kRankFunction) + "( searchable, rivno_docsize.sz, " + weights + " ) AS score";
        const std::string ranked =
            " FROM searchable LEFT JOIN searchable_docsize AS rivno_docsize ON rivno_docsize.id = searchable.rowid";
        std::string sql;
        switch (shape) {
            case Shape::Newest:
                sql = "SELECT rowid, item_id, parent_id, 1.0" + texts + " FROM searchable WHERE searchable MATCH ?1" +
                      conditions + " ORDER BY rowid DESC" + limit;
                break;
            case Shape::TopN:
                // Only the best rows are wanted: their percent ranks follow
                // from their places and the number of matches. Ordered by
                // the index's rank (the same weights), the index sorts the
                // matches itself and reads the columns of the rows returned
                // alone: ordered by a computed score, every match's row
                // was read and highlighted before the sort.
                if (countedSort) {
                    // Ids and scores alone: SQLite's sort keeps the best
                    // rows only, where the index's own sort carries every
                    // match through it and then costs some microseconds a
                    // row returned. A row's id is its rowid; its parent is
                    // read for the rows a page shows. Ties in rowid order,
                    // as the ranking of every match has them.
                    sql = "SELECT searchable.rowid, NULL, NULL, " + score + ranked + " WHERE searchable MATCH ?1 AND " +
                          kCountedFunction + "( " + (conditions.empty() ? std::string("1") : conditions.substr(5)) +
                          " ) ORDER BY score DESC, searchable.rowid" + limit;
                    break;
                }
                sql = "SELECT rowid, item_id, parent_id, - rank AS score" + texts +
                      " FROM searchable WHERE searchable MATCH ?1 AND rank MATCH 'bm25(" + weights + ")'" +
                      conditions + " ORDER BY rank" + limit;
                break;
            case Shape::Window:
                // Every match with its score, in the index's order; sorted
                // best first below (ties keep that order, as a sort in SQL
                // keeps them). With texts wanted, this pass reads the index
                // alone, and a second one in the same order reads the rows
                // and highlights them: a sort in SQL carried every
                // highlighted text through it, to a temporary file for a
                // common term.
                sql = std::string("SELECT searchable.rowid, ") +
                      (passHighlights ? "NULL, NULL, " : "item_id, parent_id, ") + score + ranked +
                      " WHERE searchable MATCH ?1" + conditions;
                break;
        }
        XLOG(searchQueriesGroup) << sql << "\n- ?1 = " << match
                                 << (params.parentId ? std::string("\n- ?2 = ") + params.parentId : std::string())
                                 << std::endl;
        xsqlite::PooledStatement query(conn, sql);
        query->bindString(1, match);
        if (params.parentId) query->bindString(2, params.parentId);
        if (inlineHighlights) {
            query->bindString(3, kOpenMarker);
            query->bindString(4, kCloseMarker);
        }
        std::vector<double> scores;
        tMatchesCounted = 0;
        RankKeeper keeper;
        keeper.keep = countedSort ? static_cast<size_t>(std::max(0, params.keepInstances)) : 0;
        const struct KeeperOnThread {
            explicit KeeperOnThread(RankKeeper* k) { tRankKeeper = k; }
            ~KeeperOnThread() { tRankKeeper = nullptr; }
        } keeperOnThread(keeper.keep > 0 ? &keeper : nullptr);
        for (bool first = true;; first = false) {
            if (stopEvent_ && rows.size() % kStopCheckRows == 0 && stopEvent_->isSet()) break;
            bool more = false;
            try {
                more = query->fetch();
            } catch (const xsqlite::Exception& e) {
                if (first && !isIndexDamageError(e)) throw Exception(istring(12222));
                throw;
            }
            if (!more) break;
            RawSearchResult r{};
            if (countedSort) {
                copyIdText(r.itemId, std::to_string(query->getColumnTimeData(0)));
            } else {
                copyIdText(r.itemId, query->getColumnStringData(1));
                copyIdText(r.parentId, query->getColumnStringData(2));
            }
            const double value = shape == Shape::Newest ? 1.0 : query->getColumnDoubleData(3);
            rows.push_back(r);
            rowIds.push_back(static_cast<uint32_t>(query->getColumnTimeData(0)));
            scores.push_back(value);
            if (inlineHighlights) {
                inlineTexts.emplace_back(query->getColumnStringData(4), query->getColumnStringData(5));
            }
        }
        if (countedSort) {
            total = static_cast<double>(tMatchesCounted);
            if (params.matchCount) *params.matchCount = tMatchesCounted;
            std::map<uint32_t, std::vector<PhraseInstance>> kept;
            if (!keeper.failed) {
                for (RankKeeper::Row& row : keeper.rows)
                    if (row.kept) kept[static_cast<uint32_t>(row.rowid)] = std::move(row.instances);
            }
            keepInstances(conn, match, std::move(kept));
        }
        if (shape == Shape::Window) {
            std::vector<size_t> order(rows.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&scores](size_t a, size_t b) { return scores[a] > scores[b]; });
            std::vector<RawSearchResult> sortedRows;
            std::vector<uint32_t> sortedIds;
            std::vector<double> sortedScores;
            sortedRows.reserve(rows.size());
            sortedIds.reserve(rows.size());
            sortedScores.reserve(rows.size());
            for (size_t i : order) {
                sortedRows.push_back(rows[i]);
                sortedIds.push_back(rowIds[i]);
                sortedScores.push_back(scores[i]);
            }
            rows.swap(sortedRows);
            rowIds.swap(sortedIds);
            scores.swap(sortedScores);
            if (passHighlights)
                readRowTexts(conn, match, conditions, params.parentId, stopEvent_, rows, rowIds, scores, inlineTexts);
            total = static_cast<double>(rows.size());
        }
        // Scores: the percent rank, at least 0.01.
        std::vector<RawSearchResult> accepted;
        std::vector<uint32_t> acceptedIds;
        size_t lastOfTie = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            double pct = scores[i];
            if (shape != Shape::Newest) {
                // Rows ranking strictly lower: all matches less this row's
                // tie group and the rows above it. The group's end is found
                // once for the group: a common term in texts of one length
                // ties thousands of rows.
                if (i == 0 || scores[i] != scores[i - 1]) {
                    lastOfTie = i;
                    while (lastOfTie + 1 < rows.size() && scores[lastOfTie + 1] == scores[i]) ++lastOfTie;
                }
                const double lower = std::max(0.0, total - static_cast<double>(lastOfTie + 1));
                pct = total > 1 ? lower / (total - 1) : 0.0;
            }
            if (shape != Shape::Newest && params.minScore > 0 && pct < params.minScore) continue;
            RawSearchResult r = rows[i];
            r.score = shape == Shape::Newest ? 1.0f : std::max(0.01f, static_cast<float>(pct));
            accepted.push_back(r);
            acceptedIds.push_back(rowIds[i]);
            if (!inlineTexts.empty()) acceptedTexts.push_back(std::move(inlineTexts[i]));
        }
        rows.swap(accepted);
        rowIds.swap(acceptedIds);
        inlineTexts.swap(acceptedTexts);
    }

    // Highlighted texts of the accepted rows.
    const bool saveRaw = !rawResultsFolder_.isEmpty() && (queryKind == 1 || queryKind == 4);
    if (saveRaw) tools::deleteFiles(rawResultsFolder_, "*.result", false);
    if ((highlights || saveRaw) && !rows.empty()) {
        const std::string begin = highlightBegin.empty() ? settings.searchHiliteBeginMarker : highlightBegin;
        const std::string end = highlightEnd.empty() ? settings.searchHiliteEndMarker : highlightEnd;
        const std::map<uint32_t, std::pair<std::string, std::string>> fetched =
            fetchHighlights(conn, match, rowIds, inlineTexts.size(), stopEvent_);
        if (highlights) highlights->reserve(highlights->size() + rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            if (stopEvent_ && i % kStopCheckRows == 0 && stopEvent_->isSet()) break;
            uint32_t id = 0;
            if (!parseId(rows[i].itemId, id)) continue;
            std::string title;
            std::string description;
            if (i < inlineTexts.size()) {
                title = std::move(inlineTexts[i].first);
                description = std::move(inlineTexts[i].second);
            } else {
                auto found = fetched.find(rowIds[i]);
                if (found == fetched.end()) continue;
                title = std::move(found->second.first);
                description = std::move(found->second.second);
            }
            if (saveRaw) {
                std::ofstream out(rawResultsFolder_.str() + std::to_string(i + 1) + ".result", std::ios::binary);
                out << rows[i].itemId << "\n" << title << "\n" << description;
            }
            if (highlights) keepHighlights(settings, std::move(title), std::move(description), begin, end, (*highlights)[id]);
        }
    }

    auto* array = new RawSearchResult[rows.empty() ? 1 : rows.size()];
    std::copy(rows.begin(), rows.end(), array);
    auto newHolder = std::make_unique<QueryResultsHolder>(this, handle_, array);
    holder = std::move(newHolder);
    outResults = array;
    outCount = static_cast<int32_t>(rows.size());
}

}  // namespace search::internal
