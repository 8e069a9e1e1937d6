#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "templateProcessor/templateProcessor.h"
#include "templateProcessor/valueFormats.h"
#include "testSupport.h"

using namespace templateProcessor;
using tp_test::render;

namespace {

// Restores the process-wide parameters after each test.
class TemplateParams : public ::testing::Test {
protected:
    void TearDown() override {
        loadUserDefinedGlobalParameters({});
        removeGlobalParameter("G");
        removeGlobalParameter("B");
    }
};

bool classParam(TemplateProcessor&, const ParamArgs& args, tools::TextVal& value) {
    if (args.hasFlag("skip")) return false;
    value = tools::TextVal(std::string("class"), tools::textValHtml);
    return true;
}
bool laterDuplicate(TemplateProcessor&, const ParamArgs&, tools::TextVal& value) {
    value = tools::TextVal(std::string("never"), tools::textValText);
    return true;
}
const BuiltinParam classTable[] = {
    {"B", classParam}, {"B", laterDuplicate}, {"DEFINE", classParam}, {nullptr, nullptr}};

class TableProcessor : public TemplateProcessor {
public:
    TableProcessor() : TemplateProcessor(nullptr, 0, classTable) {}
};

}  // namespace

TEST_F(TemplateParams, LookupOrder) {
    TableProcessor p;
    TableProcessor other;
    EXPECT_EQ(render(p, "{%B%}|{%B% skip}"), "class|{%B%}") << "first table entry's answer is final";
    setGlobalParameter(tools::TextVal(std::string("global"), tools::textValText), "B");
    EXPECT_EQ(render(p, "{%B%}"), "global");
    loadUserDefinedGlobalParameters({{"b", tools::TextVal(std::string("user"), tools::textValText)}});
    EXPECT_EQ(render(p, "{%B%}"), "user");
    p.setStringParameter("B", "own");
    EXPECT_EQ(render(p, "{%B%}"), "own");
    EXPECT_EQ(render(other, "{%B%}"), "user") << "own parameters hide globals for that processor only";
    EXPECT_EQ(render(p, "{%DEFINE% name=Z val=1}{%Z%}"), "class{%Z%}") << "class table before base built-ins";
}

// What a table gave for a name is remembered by where the name stands; a
// text rewritten in place (or freed and its memory given to another) puts
// other names there, found or not found as they are.
TEST_F(TemplateParams, BuiltInsAreFoundByTheNameThatStandsWhereAnotherStood) {
    TableProcessor p;
    // A processor remembers only once it has asked a few dozen times; a
    // short answer's few look-ups go to the tables each time.
    std::string warmUp, warmExpected;
    for (int n = 0; n < 40; ++n) {
        warmUp += "{%B%}";
        warmExpected += "class";
    }
    EXPECT_EQ(render(p, warmUp), warmExpected);
    std::string text = "{%B%}";
    EXPECT_EQ(render(p, text), "class");
    text[2] = 'Q';
    EXPECT_EQ(render(p, text), "{%Q%}");
    text[2] = 'b';
    EXPECT_EQ(render(p, text), "class");
    // More names than there are places to remember them, many in no table,
    // two in the base's: each still gives its own answer.
    std::string many, expected;
    for (int n = 0; n < 150; ++n) {
        many += "{%N" + std::to_string(n) + "%}{%B%}";
        expected += "{%N" + std::to_string(n) + "%}class";
    }
    many += "{%DEFINE% name=Z val=1}{%UNDEFINE% Z}{%Z%}";
    expected += "class{%Z%}";
    for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(render(p, many), expected) << "pass " << pass;
}

TEST_F(TemplateParams, DefineUndefine) {
    TemplateProcessor p;
    struct C {
        const char* text;
        tools::OutputFormat const* kind;
        const char* expected;
    };
    for (const C& c : std::vector<C>{
             {"{%DEFINE% name=T val=\"<i>x</i>\" type=html}{%T%}", tools::OutputFormat::html(), "<i>x</i>"},
             {"{%DEFINE% name=T val=\"<i>x</i>\" type=text}{%T%}", tools::OutputFormat::html(), "&lt;i>x&lt;/i>"},
             {"{%DEFINE% name=T val=<u>}{%T%}", tools::OutputFormat::html(), "<u>"},
             {"{%DEFINE% name=T}[{%T%}]", nullptr, "[]"},
             {"{%DEFINE% val=x}", nullptr, "Missing parameter name."},
             {"{%DEFINE% name=Q val=x type=xml}{%Q%}", nullptr, "Invalid parameter value type.{%Q%}"},
             {"{%DEFINE% name=T val=1}{%UNDEFINE% NOPE t}{%T%}", nullptr, "{%T%}"},
         }) {
        p.removeParameter("T");
        EXPECT_EQ(render(p, c.text, c.kind), c.expected) << c.text;
    }
    // A DEFINEd name outlives the template text that named it.
    {
        std::string text = "{%DEFINE% name=Kept val=v}";
        render(p, text);
        text.assign(text.size(), '#');
    }
    EXPECT_EQ(render(p, "{%kept%}"), "v");
}

// A conditional's "@" and the names the block defines or removes: what was
// there before the block is there after it, whatever the block erased, and
// names match without regard to case through every insert and erase.
TEST_F(TemplateParams, BlockParametersComeBackAfterTheBlockChangesThem) {
    TemplateProcessor p;
    p.setStringParameter("X", "x");
    p.setStringParameter("Y", "y");
    struct C {
        const char* text;
        const char* expected;
    };
    for (const C& c : std::vector<C>{
             {"{%?X%}{%UNDEFINE% @}[{%@%}]{%ENDIF%}[{%@%}]", "[{%@%}][{%@%}]"},
             {"{%?X%}{%?Y%}{%UNDEFINE% @}{%ENDIF%}{%@%}{%ENDIF%}", "x"},
             {"{%?X%}{%?Y%}{%@%}{%UNDEFINE% X}{%ENDIF%}{%@%}{%ENDIF%}{%X%}", "yx{%X%}"},
             {"{%?X%}{%DEFINE% name=@ val=d}{%@%}{%ENDIF%}[{%@%}]", "d[{%@%}]"},
             {"{%?X%}{%?Y%}{%@%}{%ENDIF%}{%@%}{%?Y%}{%@%}{%ENDIF%}{%ENDIF%}", "yxy"},
             {"{%DEFINE% name=abc val=1}{%ABC%}{%UNDEFINE% aBc}{%abc%}{%DEFINE% name=ABC val=2}{%Abc%}", "1{%abc%}2"},
             // Two names that share their length and first and last letters,
             // each asked after the other, then the one asked last erased.
             {"{%DEFINE% name=aqc val=1}{%DEFINE% name=abc val=2}{%AQC%}{%ABC%}{%aqc%}{%UNDEFINE% aqc}{%aqc%}{%abc%}"
              "{%DEFINE% name=AQC val=3}{%aqc%}",
              "121{%aqc%}23"},
         }) {
        EXPECT_EQ(render(p, c.text), c.expected) << c.text;
        p.setStringParameter("X", "x");
    }
}

// A thread's later processors take over the parameter nodes of its
// earlier ones: none of them carries a name or a value over, whatever the
// count (more than the thread keeps, too), and a processor ended on
// another thread than the one that made it hands its nodes to that one.
TEST_F(TemplateParams, LaterProcessorsSeeNoneOfTheParametersOfEarlierOnes) {
    const auto names = [](int count, const char* prefix) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "{%" + std::string(prefix) + std::to_string(i) + "%}";
        return text;
    };
    for (const int count : {1, 5, 64, 65, 200}) {
        SCOPED_TRACE(count);
        {
            TemplateProcessor before;
            for (int i = 0; i < count; ++i) before.setParameter("OLD" + std::to_string(i), tools::TextVal("o", tools::textValText));
            before.setParameter("SHARED", tools::TextVal("old value", tools::textValText));
            EXPECT_EQ(render(before, "{%SHARED%}"), "old value");
        }
        TemplateProcessor after;
        after.setParameter("SHARED", tools::TextVal("new", tools::textValText));
        std::string expected;
        for (int i = 0; i < count; ++i) {
            after.setParameter("NEW" + std::to_string(i), tools::TextVal(std::to_string(i), tools::textValText));
            expected += std::to_string(i);
        }
        EXPECT_EQ(render(after, names(count, "NEW") + "|{%SHARED%}"), expected + "|new");
        EXPECT_EQ(render(after, "{%OLD0%}"), "{%OLD0%}");
    }
    auto made = std::make_unique<TemplateProcessor>();
    made->setParameter("ELSEWHERE", tools::TextVal("x", tools::textValText));
    std::thread([&] { made.reset(); }).join();
    TemplateProcessor here;
    EXPECT_EQ(render(here, "{%ELSEWHERE%}"), "{%ELSEWHERE%}");
}

namespace {

// The parameters as an ordered map without regard to case would hold
// them, with the values a block's parameters put aside.
struct ModelParams {
    std::map<std::string, std::string, misc::LessNoCase> values;
    std::vector<std::pair<std::string, std::optional<std::string>>> scopes;
};

// One step of a script: "+name=value" sets, "-name" removes, "(name=value"
// sets for a block, ")" ends the innermost block.
void applyStep(const std::string& step, ParamMap& map, std::vector<std::unique_ptr<ScopedParam>>& scoped,
               std::vector<std::string>& keptNames, ModelParams& model) {
    const char op = step[0];
    const std::size_t equals = step.find('=');
    // The map keeps views: the names live as long as the script runs.
    keptNames.push_back(step.substr(1, equals == std::string::npos ? std::string::npos : equals - 1));
    const std::string& name = keptNames.back();
    const std::string value = equals == std::string::npos ? std::string() : step.substr(equals + 1);
    if (op == '+') {
        map.set(name, tools::TextVal(value, tools::textValText));
        if (auto it = model.values.find(name); it != model.values.end())
            it->second = value;
        else
            model.values.emplace(name, value);
    } else if (op == '-') {
        map.remove(name);
        model.values.erase(name);
    } else if (op == '(') {
        scoped.push_back(std::make_unique<ScopedParam>(map, name, tools::TextVal(value, tools::textValText)));
        auto it = model.values.find(name);
        model.scopes.emplace_back(name, it == model.values.end() ? std::nullopt : std::optional(it->second));
        if (it != model.values.end())
            it->second = value;
        else
            model.values.emplace(name, value);
    } else if (op == ')') {
        scoped.pop_back();
        auto [scopedName, previous] = model.scopes.back();
        model.scopes.pop_back();
        if (previous) {
            if (auto it = model.values.find(scopedName); it != model.values.end())
                it->second = *previous;
            else
                model.values.emplace(scopedName, *previous);
        } else {
            model.values.erase(scopedName);
        }
    }
}

std::string listed(const ParamMap& map) {
    std::string text;
    for (const auto& [name, value] : map.inNameOrder()) text += std::string(name) + "=" + value->text() + ";";
    return text;
}

std::string listed(const ModelParams& model) {
    std::string text;
    for (const auto& [name, value] : model.values) text += name + "=" + value + ";";
    return text;
}

std::vector<std::string> manySteps(const char* prefix, int count, char op) {
    std::vector<std::string> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back(std::string(1, op) + prefix + std::to_string(i) + (op == '-' ? "" : "=" + std::to_string(i)));
    return steps;
}

}  // namespace

// The parameters against an ordered map without regard to case, step by
// step: which names are one (ASCII case only; bytes that differ in their
// 0x20 bit elsewhere are other names), which case a name keeps, what a
// block puts back when it shadows a name, removes it or sets it again,
// and many names (more than the first table of heads, more than a thread
// keeps room for).
TEST_F(TemplateParams, ParametersBehaveAsAnOrderedMapWithoutCase) {
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Script {
        const char* what;
        std::vector<std::string> steps;
        std::vector<std::string> probes;
    };
    const std::vector<Script> scripts = {
        {"case", {"+Abc=1", "+aBC=2", "+ABD=3", "-abd", "+abd=4"}, {"abc", "ABC", "abd", "ab", "abcd"}},
        {"bytes with the 0x20 bit apart",
         {"+a@=at", "+a`=grave", "+\xC3\x89=E", "+\xC3\xA9=e", "+x_=u", "+x\x7F=del", "+=empty"},
         {"a@", "A`", "\xC3\x89", "\xC3\xA9", "X_", "x\x7F", ""}},
        {"long names alike at both ends",
         {"+ABCDEFGH-1-STUVWXYZ=1", "+abcdefgh-2-stuvwxyz=2", "+ABCDEFGH-22-STUVWXYZ=3", "-abcdefgh-1-stuvwxyz"},
         {"abcdefgh-1-stuvwxyz", "ABCDEFGH-2-STUVWXYZ", "abcdefgh-22-stuvwxyz", "ABCDEFGHSTUVWXYZ"}},
        {"nested blocks shadow one name",
         {"+X=outer", "(x=1", "(X=2", "(y=3", ")", ")", "+x=set inside", ")", "(Z=z", "-z", ")"},
         {"X", "Y", "Z"}},
        {"a block's name removed and set again inside it",
         {"(N=block", "-n", "+n=again", "(n=inner", "-N", ")", ")", "(m=1", "+M=2", ")"},
         {"N", "M"}},
        {"a block ends after others were erased and their places taken",
         join({{"+keep=k", "(b=1"}, manySteps("T", 20, '+'), manySteps("T", 20, '-'), {"+c=3", "+d=4", ")"}}),
         {"keep", "b", "c", "d", "T0", "T19"}},
        {"many names, some gone",
         join({manySteps("Name", 300, '+'), manySteps("NAME", 150, '-'), manySteps("name", 40, '+')}),
         {"name0", "NAME39", "Name40", "name149", "name150", "NAME299", "name300"}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        for (int round = 0; round < 2; ++round) {
            // The second round runs on the room the first one handed on.
            ParamMap map;
            ModelParams model;
            std::vector<std::unique_ptr<ScopedParam>> scoped;
            std::vector<std::string> keptNames;
            keptNames.reserve(script.steps.size());
            for (const std::string& step : script.steps) {
                SCOPED_TRACE(step);
                applyStep(step, map, scoped, keptNames, model);
                ASSERT_EQ(map.size(), model.values.size());
                for (const std::string& probe : script.probes) {
                    auto it = model.values.find(probe);
                    const tools::TextVal* found = map.find(probe);
                    ASSERT_EQ(found != nullptr, it != model.values.end()) << probe;
                    if (found) {
                        EXPECT_EQ(found->text(), it->second) << probe;
                    }
                }
            }
            EXPECT_EQ(listed(map), listed(model));
        }
    }
}

// A thread's later maps write into the entries, and the texts' room, its
// earlier ones left: a new name's value is an empty text of type text,
// whatever the entry held before (a long value, an HTML one with its plain
// form made, one past the room kept), and a text set in place is a text.
TEST_F(TemplateParams, KeptEntriesCarryNoValueTypeOrPlainFormOver) {
    struct Held {
        std::string text;
        tools::TextValType type;
    };
    const std::vector<std::vector<Held>> earlier = {
        {{std::string(300, 'h') + "<b>bold</b>", tools::textValHtml}, {"plain", tools::textValText}},
        {{std::string(5000, 'x'), tools::textValUnknown}, {"<i>u</i>", tools::textValUnknown}, {"", tools::textValHtml}},
        {{"a", tools::textValHtml}, {"b", tools::textValHtml}, {"c", tools::textValHtml}, {"d", tools::textValHtml}},
    };
    for (const std::vector<Held>& held : earlier) {
        SCOPED_TRACE(held.front().text.substr(0, 20));
        {
            ParamMap map;
            for (size_t i = 0; i < held.size(); ++i) {
                map.set(i % 2 ? "ODD" + std::to_string(i) : "EVEN" + std::to_string(i),
                        tools::TextVal(held[i].text, held[i].type));
            }
        }
        {
            ParamMap map;
            for (size_t i = 0; i < held.size() + 1; ++i) {
                bool inserted = false;
                const tools::TextVal& value = map.slot("NEW" + std::to_string(i), inserted);
                EXPECT_TRUE(inserted);
                EXPECT_EQ(value.text(), "");
                EXPECT_EQ(value.type(), tools::textValText);
                EXPECT_EQ(value.asText(), "");
            }
            EXPECT_EQ(map.find("EVEN0"), nullptr);
        }
        {
            // Through a processor: the plain form of the entry's earlier
            // HTML value must not stand for the text set in place.
            TemplateProcessor before;
            for (size_t i = 0; i < held.size(); ++i) {
                before.setParameter("P" + std::to_string(i), tools::TextVal(held[i].text, held[i].type));
                (void)before.params().find("P" + std::to_string(i))->asText();
            }
        }
        TemplateProcessor after;
        for (size_t i = 0; i < held.size(); ++i) after.setParameterTextRef(i % 2 ? "T1" : "T0", "<em>&</em>");
        EXPECT_EQ(render(after, "{%T0%}", tools::OutputFormat::html()), "&lt;em>&amp;&lt;/em>");
        EXPECT_EQ(render(after, "{%P0%}"), "{%P0%}");
    }
}

// A text set in place into an entry whose room an earlier map of the
// thread left holding a text: the value is the text set, whatever the room
// held (the same bytes, a longer or shorter text, the same bytes as HTML),
// and a name the later map does not set is not there.
TEST_F(TemplateParams, TextsSetInPlaceOverWhatTheRoomHeld) {
    struct Case {
        const char* what;
        std::string earlier;
        tools::TextValType earlierType;
        std::string later;
    };
    const std::vector<Case> cases = {
        {"the same text", "/opt/rivno/Resources/api", tools::textValText, "/opt/rivno/Resources/api"},
        {"a shorter one", "/opt/rivno/Resources/api", tools::textValText, "/opt/rivno"},
        {"a longer one", "/opt", tools::textValText, "/opt/rivno/Resources/api/more"},
        {"an empty one", "kept", tools::textValText, ""},
        {"over an empty one", "", tools::textValText, "now"},
        {"the same bytes, earlier as HTML", "<em>&amp;</em>", tools::textValHtml, "<em>&amp;</em>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TemplateProcessor before;
            before.setParameter("A", tools::TextVal(c.earlier, c.earlierType));
            before.setParameter("GONE", tools::TextVal(c.earlier, c.earlierType));
            (void)before.params().find("A")->asText();
        }
        TemplateProcessor after;
        after.setParameterTextRef("A", c.later);
        const tools::TextVal* value = after.params().find("A");
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), c.later);
        EXPECT_EQ(value->type(), tools::textValText);
        EXPECT_EQ(value->asText(), c.later);
        EXPECT_EQ(after.params().find("GONE"), nullptr);
        EXPECT_EQ(after.params().size(), 1u);
        const std::string rendered = render(after, "[{%A%}]", tools::OutputFormat::html());
        {
            // As a text set whole renders.
            TemplateProcessor whole;
            whole.setParameter("A", tools::TextVal(c.later, tools::textValText));
            EXPECT_EQ(rendered, render(whole, "[{%A%}]", tools::OutputFormat::html()));
        }
        // Set again in the same map, to the same text and to another.
        after.setParameterTextRef("a", c.later);
        EXPECT_EQ(after.params().find("A")->text(), c.later);
        after.setParameterTextRef("A", "other");
        EXPECT_EQ(after.params().find("A")->text(), "other");
    }
    // A name of the same map that holds the same bytes as HTML becomes a text.
    TemplateProcessor p;
    p.setParameter("H", tools::TextVal(std::string("<b>x</b>"), tools::textValHtml));
    (void)p.params().find("H")->asText();
    p.setParameterTextRef("h", "<b>x</b>");
    EXPECT_EQ(p.params().find("H")->type(), tools::textValText);
    EXPECT_EQ(p.params().find("H")->asText(), "<b>x</b>");
    EXPECT_EQ(render(p, "{%H%}", tools::OutputFormat::html()), "&lt;b>x&lt;/b>");
}

TEST_F(TemplateParams, RemoveLinkWhitespaceSwitch) {
    TemplateProcessor p;
    EXPECT_EQ(render(p, "{%REMOVE-LINK-WHITESPACE% on}"), "");
    EXPECT_TRUE(p.flags() & flagRemoveLinkWhitespace);
    EXPECT_EQ(render(p, "{%REMOVE-LINK-WHITESPACE%}|{%REMOVE-LINK-WHITESPACE% default=d}"),
              "{%REMOVE-LINK-WHITESPACE%}|d");
    render(p, "{%REMOVE-LINK-WHITESPACE% OFF}");
    EXPECT_FALSE(p.flags() & flagRemoveLinkWhitespace);
}

TEST_F(TemplateParams, StringTableProcessor) {
    StringTableTemplateProcessor p({"zero", "<one>"}, 0);
    EXPECT_EQ(render(p, "{%0%},{%1%},{%2%}", tools::OutputFormat::html()), "zero,<one>,{%2%}");
    StringTableTemplateProcessor q({{0, 3}, {4, 7}, {5, 99}, {-1, -1}}, "abc def");
    EXPECT_EQ(render(q, "{%1%}{%0%}|{%2%}|{%3%}"), "defabc|ef|");
}

TEST_F(TemplateParams, ValueTypeNames) {
    struct C {
        tools::TextValType type;
        const char* args;
        const char* expected;
    };
    static tools::TextValType current;
    auto getter = [](TemplateProcessor&, const ParamArgs&, tools::TextVal& v) {
        v = tools::TextVal(std::string("x"), current);
        return true;
    };
    TemplateProcessor p;
    for (const C& c : std::vector<C>{{0, "", "unknown"},
                                     {1, "", "text"},
                                     {2, "", "html"},
                                     {7, "", "TextValType:7"},
                                     {0, "mode=atom10", "html"},
                                     {1, "mode=ATOM10", "text"}}) {
        current = c.type;
        tools::TextVal out;
        ASSERT_TRUE(p.getValueTypeName(getter, ParamArgs(std::string_view(c.args)), out));
        EXPECT_EQ(out.text(), c.expected);
        EXPECT_EQ(out.type(), tools::textValText);
    }
    auto refuses = [](TemplateProcessor&, const ParamArgs&, tools::TextVal&) { return false; };
    tools::TextVal out;
    EXPECT_FALSE(p.getValueTypeName(refuses, ParamArgs(), out));
}

TEST_F(TemplateParams, DumpAndBaseDir) {
    TemplateProcessor p;
    setGlobalParameter(tools::TextVal(std::string("g"), tools::textValText), "G");
    loadUserDefinedGlobalParameters({{"U", tools::TextVal(std::string("u"), tools::textValText)}});
    p.setBaseDir("/t");
    std::ostringstream log;
    p.dumpParameters(log, "> ");
    EXPECT_EQ(log.str(),
              "> --- USER-DEFINED GLOBAL PARAMETERS ---\n> U = \"u\"\n> --- GLOBAL PARAMETERS ---\n> G = \"g\"\n"
              "> --- TEMPLATE PARAMETERS ---\n> BASE-DIR = \"/t\"\n> BASE-DIR-URL = \"file:////t\"\n");
}

TEST_F(TemplateParams, ChangedGlobalsReachThreadsThatReadThemBefore) {
    std::string seen[3];
    // One long-lived reader thread, so that its earlier lookups are the
    // ones that must not hide later changes.
    std::mutex m;
    std::condition_variable cv;
    int step = 0, done = 0;
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return step > i; });
            TemplateProcessor p;
            seen[i] = render(p, "{%G%}");
            ++done;
            cv.notify_all();
        }
    });
    auto next = [&](auto change) {
        std::unique_lock<std::mutex> lk(m);
        change();
        ++step;
        cv.notify_all();
        cv.wait(lk, [&] { return done == step; });
    };
    next([] { setGlobalParameter(tools::TextVal(std::string("one"), tools::textValText), "G"); });
    next([] {
        CThreadSafetyExLock guard(&globalParamsLock);
        getGlobalParameter("G") = tools::TextVal(std::string("two"), tools::textValText);
    });
    next([] { removeGlobalParameter("G"); });
    reader.join();
    EXPECT_EQ(seen[0], "one");
    EXPECT_EQ(seen[1], "two") << "a change through the returned reference";
    EXPECT_EQ(seen[2], "{%G%}");
}

TEST_F(TemplateParams, ConcurrentRenderingWhileGlobalsChange) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            loadUserDefinedGlobalParameters({{"U", tools::TextVal(std::to_string(i % 2), tools::textValText)},
                                             {"DATE_FORMAT", tools::TextVal(std::string("%Y"), tools::textValText)}});
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                TemplateProcessor p;
                std::string out = render(p, "{%U% default=0}");
                if (out != "0" && out != "1") ++bad;
                ParamArgs args(std::string_view("format=DATE"));
                formatTime(86400 * 400, args);
            }
        });
    for (auto& r : readers) r.join();
    stop = true;
    writer.join();
    EXPECT_EQ(bad, 0);
}
