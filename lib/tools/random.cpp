/*
 * Supplies random numbers, bytes and text from two separate sources. randomInt, randomBytes and
 * seedRandom share one process-wide engine and take its mutex for every use, so threads may call
 * them freely but affect each other's sequence. randomString leaves that engine alone: each call
 * builds its own SecureValues, needs no lock, is not repeatable through seedRandom, and throws
 * when the kernel source fails.
 */
#include "tools/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "misc/runtimeError.h"

namespace tools {

namespace {

struct Generator {
    std::mutex mutex;
    std::minstd_rand engine;
    Generator() {
        std::random_device device;
        engine.seed(static_cast<uint32_t>(device()) ^ static_cast<uint32_t>(std::time(nullptr)));
    }
};

Generator& generator() {
    // Never deleted, so it can still be used by destructors of static objects that run at process
    // exit.
    static Generator* g = new Generator;
    return *g;
}

// 0 .. 32767 from the generator. minstd's low bits are its weakest, so the
// value is taken from the high ones.
uint32_t nextValue(std::minstd_rand& engine) { return (engine() >> 15) & kRandomValueMax; }

// Values 0 .. 32767 from the kernel's random source, fetched in blocks.
class SecureValues {
public:
    uint32_t next() {
        // used_ starts at kCount, so the first call already fetches a block.
        if (used_ == kCount) refill();
        return words_[used_++] & kRandomValueMax;
    }

private:
    static constexpr size_t kCount = 64;
    void refill() {
        unsigned char* out = reinterpret_cast<unsigned char*>(words_);
        size_t wanted = sizeof words_, got = 0;
        while (got < wanted) {
            // The kernel may deliver fewer bytes than asked for, or be interrupted by a signal;
            // the loop goes on until the block is full. used_ is reset only after that, so a throw
            // never leaves a half-filled block in use.
            ssize_t n = ::getrandom(out + got, wanted - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw RuntimeError(std::string("Can't get random bytes from the system: ") + std::strerror(errno));
            }
            got += static_cast<size_t>(n);
        }
        used_ = 0;
    }
    uint16_t words_[kCount];
    size_t used_ = kCount;
};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int32_t randomInt(int32_t minimum, int32_t maximum) {
    if (maximum <= minimum) return minimum;
    // Computed in 64 bits because the full int32_t range has 2^32 values. For randomInt(1, 6) the
    // span is 6, and a drawn 20 gives 1 + 20 % 6 = 3.
    int64_t span = int64_t(maximum) - int64_t(minimum) + 1;
    Generator& g = generator();
    uint32_t value;
    {
        std::lock_guard<std::mutex> guard(g.mutex);
        value = nextValue(g.engine);
    }
    return static_cast<int32_t>(int64_t(minimum) + int64_t(value) % span);
}

void randomBytes(size_t count, void* buffer) {
    if (!buffer) return;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.mutex);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(nextValue(g.engine) & 0xFF);
}

std::string randomString(size_t maximumLength, const char* extra, size_t minimumLength) {
    constexpr size_t kAlphabetSize = sizeof kRandomStringAlphabet - 1;
    if (maximumLength < minimumLength) maximumLength = minimumLength;
    size_t extraCount = extra ? std::strlen(extra) : 0;
    SecureValues values;
    size_t span = maximumLength - minimumLength;
    // With a span of SIZE_MAX, span + 1 would wrap to 0 and the modulo would divide by zero.
    size_t length = minimumLength + (span == SIZE_MAX ? values.next() : values.next() % (span + 1));
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Every decision draws a value of its own, in this order.
        if (extraCount > 0 && values.next() % 100 <= 9) {
            text += extra[values.next() % extraCount];
            continue;
        }
        char c = kRandomStringAlphabet[values.next() % kAlphabetSize];
        // The draw is made for digits too, which upper leaves as they are.
        if (values.next() % 100 < 50) c = upper(c);
        text += c;
    }
    return text;
}

void seedRandom(uint32_t seed) {
    Generator& g = generator();
    std::lock_guard<std::mutex> guard(g.mutex);
    g.engine.seed(seed);
}

}  // namespace tools
