// The process-wide caches of compiled expressions.

#include "misc/threadSafety.h"
#include "xpcre/compiledRe.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace xpcre {

namespace {

// Ordered by pattern text (byte order), then by option value. Lookups use
// a view of the caller's pattern, so a hit allocates nothing.
template <class Text>
struct Key {
    Text pattern;
    int options;
};

template <class Char>
struct KeyView {
    std::basic_string_view<Char> pattern;
    int options;
};

struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const int c = view(a.pattern).compare(view(b.pattern));
        return c < 0 || (c == 0 && a.options < b.options);
    }
    template <class Char>
    static std::basic_string_view<Char> view(const std::basic_string<Char>& s) {
        return s;
    }
    template <class Char>
    static std::basic_string_view<Char> view(std::basic_string_view<Char> s) {
        return s;
    }
};

template <class Text, class Re>
struct Cache {
    CThreadSafety lock;
    std::map<Key<Text>, std::unique_ptr<Re>, KeyLess> entries;
};

// Cached objects live until the process ends: callers keep the pointers for
// good, also on threads that outlive static destruction. So the caches are
// never destroyed.
Cache<std::string, CompiledRe>& narrowCache() {
    static auto* cache = new Cache<std::string, CompiledRe>;
    return *cache;
}

Cache<std::wstring, CompiledReW>& wideCache() {
    static auto* cache = new Cache<std::wstring, CompiledReW>;
    return *cache;
}

std::unique_ptr<CompiledRe> compile(const std::string& pattern, int options) {
    return std::make_unique<CompiledRe>(pattern, options, true);
}

std::unique_ptr<CompiledReW> compile(const std::wstring& pattern, int options) {
    return std::make_unique<CompiledReW>(pattern, options);
}

// The lock is held for the whole lookup, a first compilation included, so a
// pattern is never compiled twice. A pattern that does not compile throws
// out of here and leaves nothing behind.
template <class Text, class Re>
const Re* lookup(Cache<Text, Re>& cache, const Text& pattern, int options) {
    CThreadSafetyLock guard(&cache.lock);
    using Char = typename Text::value_type;
    const KeyView<Char> key{std::basic_string_view<Char>(pattern), options};
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) return found->second.get();
    std::unique_ptr<Re> re = compile(pattern, options);
    const Re* result = re.get();
    cache.entries.emplace(Key<Text>{pattern, options}, std::move(re));
    return result;
}

}  // namespace

const CompiledRe* getCompiledRe(const std::string& pattern, int options) {
    return lookup(narrowCache(), pattern, options);
}

const CompiledReW* getCompiledReW(const std::wstring& pattern, int options) {
    return lookup(wideCache(), pattern, options);
}

}  // namespace xpcre
