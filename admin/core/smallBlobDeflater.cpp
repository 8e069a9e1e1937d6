// zlib's deflate at level 9 for one small input, step for step where the
// bytes depend on it: the order of the match search and its ties, the lazy
// evaluation, the tree building with its heap and depth ties, the length
// limit's repair, the run-length coding of the code lengths, and the
// choice of the block type by the same bit counts. What zlib does only for
// speed or for long inputs (its rolling hash, chain limits, window moves,
// several blocks) is left out; the tests compare every blob with zlib's
// compress2.

#include "admin/core/smallBlobDeflater.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace admin {

namespace {

constexpr int kLiterals = 256;
constexpr int kLengthCodes = 29;
constexpr int kEndBlock = 256;
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kTooFar = 4096;
constexpr int kMaxBlBits = 7;

constexpr int kExtraLengthBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int kExtraDistanceBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int kExtraBlBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t kBlOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint8_t, 256> kReversed = [] {
    std::array<uint8_t, 256> of{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned r = 0;
        for (int bit = 0; bit < 8; ++bit) r |= ((n >> bit) & 1u) << (7 - bit);
        of[n] = static_cast<uint8_t>(r);
    }
    return of;
}();

// The low length bits of code in reverse order (length 1 to 15).
unsigned reverseBits(unsigned code, int length) {
    const unsigned reversed = (unsigned{kReversed[code & 0xFF]} << 8) | kReversed[(code >> 8) & 0xFF];
    return reversed >> (16 - length);
}

using Node = SmallBlobDeflater::Node;

// Codes from lengths, as zlib's gen_codes.
void generateCodes(Node* tree, int maxCode, const uint16_t* blCount) {
    uint16_t nextCode[16] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= 15; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= maxCode; ++n) {
        const int length = tree[n].dl;
        if (length == 0) continue;
        tree[n].fc = static_cast<uint16_t>(reverseBits(nextCode[length]++, length));
    }
}

// The same for the leaves of a built tree, in ascending order: the
// symbols that have a length.
void generateLeafCodes(Node* tree, const int* leaves, int leafCount, const uint16_t* blCount) {
    uint16_t nextCode[16] = {};
    unsigned code = 0;
    for (int bits = 1; bits <= 15; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = static_cast<uint16_t>(code);
    }
    for (int k = 0; k < leafCount; ++k) {
        Node& node = tree[leaves[k]];
        node.fc = static_cast<uint16_t>(reverseBits(nextCode[node.dl]++, node.dl));
    }
}

// zlib's static tables, made as its tr_static_init makes them.
struct StaticTables {
    uint8_t lengthCode[256] = {};
    uint8_t distanceCode[512] = {};
    int baseLength[kLengthCodes] = {};
    int baseDistance[30] = {};
    Node literals[288];
    Node distances[30];
    // n·log2(n), for the entropy of the code-length codes of a block
    // (one for each literal and distance symbol at most).
    double xLog2x[286 + 30 + 1] = {};

    StaticTables() {
        int length = 0;
        int code = 0;
        for (code = 0; code < kLengthCodes - 1; ++code) {
            baseLength[code] = length;
            for (int n = 0; n < (1 << kExtraLengthBits[code]); ++n) lengthCode[length++] = static_cast<uint8_t>(code);
        }
        // Length 258 has a code of its own, beside the range 227-257.
        lengthCode[length - 1] = static_cast<uint8_t>(code);
        int distance = 0;
        for (code = 0; code < 16; ++code) {
            baseDistance[code] = distance;
            for (int n = 0; n < (1 << kExtraDistanceBits[code]); ++n)
                distanceCode[distance++] = static_cast<uint8_t>(code);
        }
        distance >>= 7;
        for (; code < 30; ++code) {
            baseDistance[code] = distance << 7;
            for (int n = 0; n < (1 << (kExtraDistanceBits[code] - 7)); ++n)
                distanceCode[256 + distance++] = static_cast<uint8_t>(code);
        }
        uint16_t blCount[16] = {};
        int n = 0;
        for (; n <= 143; ++n) literals[n].dl = 8, ++blCount[8];
        for (; n <= 255; ++n) literals[n].dl = 9, ++blCount[9];
        for (; n <= 279; ++n) literals[n].dl = 7, ++blCount[7];
        for (; n <= 287; ++n) literals[n].dl = 8, ++blCount[8];
        generateCodes(literals, 287, blCount);
        for (n = 0; n < 30; ++n) {
            distances[n].dl = 5;
            distances[n].fc = static_cast<uint16_t>(reverseBits(static_cast<unsigned>(n), 5));
        }
        for (n = 1; n < static_cast<int>(std::size(xLog2x)); ++n) xLog2x[n] = n * std::log2(static_cast<double>(n));
    }
};

const StaticTables& deflateTables() {
    static const StaticTables instance;
    return instance;
}

unsigned distanceCode(unsigned distance) {
    return distance < 256 ? deflateTables().distanceCode[distance]
                          : deflateTables().distanceCode[256 + (distance >> 7)];
}

// No prefix code sends these counts in fewer bits: their entropy, and a
// bit each (a tree has two codes at least).
uint64_t entropyFloor(double sumXLog2x, unsigned total) {
    const double bits = deflateTables().xLog2x[total] - sumXLog2x;
    // The table's rounding is far below the margin.
    return std::max<uint64_t>(total, static_cast<uint64_t>(std::max(0.0, std::ceil(bits - 1e-6))));
}

unsigned hashOf(const uint8_t* bytes) {
    const uint32_t key = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
    return (key * 2654435761u) >> 20;
}

}  // namespace

struct SmallBlobDeflater::Tree {
    Node* tree;
    const int* extraBits;
    int extraBase;
    int elements;
    int maxLength;
    // The symbols with a frequency, one bit each; null: look at them all.
    uint64_t* used;
    int maxCode;
    // The symbols that get a code, ascending.
    int leaves[kLCodes];
    int leafCount;
    // The code-length codes of the tree's lengths: code, extra bits and
    // their count.
    struct LengthCode {
        uint8_t code, extra, extraBits;
    };
    LengthCode lengthCodes[kLCodes + 1];
    int lengthCodeCount;
    // The number of codes of each length.
    uint16_t blCount[16];
};

SmallBlobDeflater::SmallBlobDeflater() : trees_(new Tree[3]) { deflateTables(); }

SmallBlobDeflater::~SmallBlobDeflater() = default;

void SmallBlobDeflater::sendBits(uint32_t value, int length) {
    bitBuffer_ |= uint64_t{value} << bitCount_;
    bitCount_ += length;
    if (bitCount_ >= 32) {
        const uint32_t word = static_cast<uint32_t>(bitBuffer_);
        for (int k = 0; k < 4; ++k) out_[outLength_++] = static_cast<uint8_t>(word >> (8 * k));
        bitBuffer_ >>= 32;
        bitCount_ -= 32;
    }
}

void SmallBlobDeflater::flushBits() {
    for (; bitCount_ > 0; bitCount_ -= 8) {
        out_[outLength_++] = static_cast<uint8_t>(bitBuffer_);
        bitBuffer_ >>= 8;
    }
    bitBuffer_ = 0;
    bitCount_ = 0;
}

// Smaller frequency first; on a tie the shallower subtree (the key holds
// both, the frequency above the depth). The keys move with their nodes, so
// that a comparison reads them where they stand instead of through the
// node: the sift-down was most of a blob's tree building.
void SmallBlobDeflater::pqDownHeap(int k) {
    const int v = heap_[k];
    const uint32_t key = heapKey_[k];
    int j = k << 1;
    while (j <= heapLength_) {
        if (j < heapLength_ && heapKey_[j + 1] <= heapKey_[j]) ++j;
        if (key <= heapKey_[j]) break;
        heap_[k] = heap_[j];
        heapKey_[k] = heapKey_[j];
        k = j;
        j <<= 1;
    }
    heap_[k] = v;
    heapKey_[k] = key;
}

void SmallBlobDeflater::genBitLengths(Tree& desc) {
    Node* tree = desc.tree;
    const int maxCode = desc.maxCode;
    const int base = desc.extraBase;
    const int maxLength = desc.maxLength;
    int overflow = 0;
    for (uint16_t& count : blCount_) count = 0;
    // The root's length is 0; each node's is its parent's plus one.
    tree[heap_[heapMax_]].dl = 0;
    int h = heapMax_ + 1;
    for (; h < kHeapSize; ++h) {
        const int n = heap_[h];
        int bits = tree[tree[n].dl].dl + 1;
        if (bits > maxLength) bits = maxLength, ++overflow;
        tree[n].dl = static_cast<uint16_t>(bits);
        if (n > maxCode) continue;
        ++blCount_[bits];
        const int extra = n >= base ? desc.extraBits[n - base] : 0;
        const uint64_t frequency = tree[n].fc;
        optLength_ += frequency * static_cast<unsigned>(bits + extra);
    }
    if (overflow == 0) return;
    // Leaves too deep move up; the lengths are then handed out again from
    // the longest, in the heap's order.
    do {
        int bits = maxLength - 1;
        while (blCount_[bits] == 0) --bits;
        --blCount_[bits];
        blCount_[bits + 1] += 2;
        --blCount_[maxLength];
        overflow -= 2;
    } while (overflow > 0);
    for (int bits = maxLength; bits != 0; --bits) {
        int n = blCount_[bits];
        while (n != 0) {
            const int m = heap_[--h];
            if (m > maxCode) continue;
            if (tree[m].dl != bits) {
                optLength_ += (static_cast<uint64_t>(bits) - tree[m].dl) * tree[m].fc;
                tree[m].dl = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

void SmallBlobDeflater::buildTree(Tree& desc) {
    Node* tree = desc.tree;
    const int elements = desc.elements;
    int maxCode = -1;
    heapLength_ = 0;
    heapMax_ = kHeapSize;
    const auto addLeaf = [&](int n) {
        heap_[++heapLength_] = maxCode = n;
        depth_[n] = 0;
        heapKey_[heapLength_] = uint32_t{tree[n].fc} << 8;
    };
    // The lengths of symbols without a frequency are 0 already.
    if (desc.used) {
        for (int word = 0; word * 64 < elements; ++word) {
            for (uint64_t bits = desc.used[word]; bits != 0; bits &= bits - 1)
                addLeaf(word * 64 + std::countr_zero(bits));
        }
    } else {
        for (int n = 0; n < elements; ++n)
            if (tree[n].fc != 0) addLeaf(n);
    }
    desc.leafCount = 0;
    for (int k = 1; k <= heapLength_; ++k) desc.leaves[desc.leafCount++] = heap_[k];
    // At least two codes, so that a lone one still gets a bit.
    while (heapLength_ < 2) {
        const int node = heap_[++heapLength_] = maxCode < 2 ? ++maxCode : 0;
        tree[node].fc = 1;
        depth_[node] = 0;
        heapKey_[heapLength_] = 1u << 8;
        --optLength_;
        // The added symbol takes its place among the leaves.
        int k = desc.leafCount++;
        for (; k > 0 && desc.leaves[k - 1] > node; --k) desc.leaves[k] = desc.leaves[k - 1];
        desc.leaves[k] = node;
    }
    desc.maxCode = maxCode;
    for (int n = heapLength_ / 2; n >= 1; --n) pqDownHeap(n);
    int node = elements;
    do {
        const int n = heap_[1];
        heap_[1] = heap_[heapLength_];
        heapKey_[1] = heapKey_[heapLength_--];
        pqDownHeap(1);
        const int m = heap_[1];
        heap_[--heapMax_] = n;
        heap_[--heapMax_] = m;
        tree[node].fc = static_cast<uint16_t>(tree[n].fc + tree[m].fc);
        depth_[node] = static_cast<uint8_t>(std::max(depth_[n], depth_[m]) + 1);
        heapKey_[1] = (uint32_t{tree[node].fc} << 8) | depth_[node];
        tree[n].dl = tree[m].dl = static_cast<uint16_t>(node);
        heap_[1] = node++;
        pqDownHeap(1);
    } while (heapLength_ >= 2);
    heap_[--heapMax_] = heap_[1];
    genBitLengths(desc);
    std::copy_n(blCount_, kMaxBits + 1, desc.blCount);
}

// The code-length codes of a tree's lengths, as zlib's scan_tree counts
// them and its send_tree sends them. A run of zeros (the symbols without
// a code, most of the 286 of a small block) is taken whole: zlib codes it
// in pieces of 138 and a rest, the same whatever came before it.
void SmallBlobDeflater::codeLengths(Tree& desc) {
    Node* tree = desc.tree;
    const int maxCode = desc.maxCode;
    int codes = 0;
    const auto add = [&](int code, int extraBits, int extra) {
        desc.lengthCodes[codes++] = {static_cast<uint8_t>(code), static_cast<uint8_t>(extra),
                                     static_cast<uint8_t>(extraBits)};
    };
    int previous = -1;
    int next = tree[0].dl;
    int count = 0;
    int maxCount = 7, minCount = 4;
    if (next == 0) maxCount = 138, minCount = 3;
    tree[maxCode + 1].dl = 0xffff;
    int leaf = 0;
    for (int n = 0; n <= maxCode; ++n) {
        const int current = next;
        if (current == 0 && count == 0) {
            while (leaf < desc.leafCount && desc.leaves[leaf] < n) ++leaf;
            const int end = leaf < desc.leafCount ? desc.leaves[leaf] : maxCode + 1;
            int run = end - n;
            for (; run >= 138; run -= 138) add(kRepZero11To138, 7, 138 - 11);
            if (run > 0 && run < 3) {
                while (run-- > 0) add(0, 0, 0);
            } else if (run > 0 && run <= 10) {
                add(kRepZero3To10, 3, run - 3);
            } else if (run > 0) {
                add(kRepZero11To138, 7, run - 11);
            }
            previous = 0;
            next = tree[end].dl;
            maxCount = 7, minCount = 4;
            n = end - 1;
            continue;
        }
        next = tree[n + 1].dl;
        if (++count < maxCount && current == next) continue;
        if (count < minCount) {
            do add(current, 0, 0);
            while (--count != 0);
        } else if (current != 0) {
            if (current != previous) {
                add(current, 0, 0);
                --count;
            }
            add(kRep3To6, 2, count - 3);
        } else if (count <= 10) {
            add(kRepZero3To10, 3, count - 3);
        } else {
            add(kRepZero11To138, 7, count - 11);
        }
        count = 0;
        previous = current;
        if (next == 0) {
            maxCount = 138, minCount = 3;
        } else if (current == next) {
            maxCount = 6, minCount = 3;
        } else {
            maxCount = 7, minCount = 4;
        }
    }
    desc.lengthCodeCount = codes;
    for (int k = 0; k < codes; ++k) ++bitLengths_[desc.lengthCodes[k].code].fc;
}

void SmallBlobDeflater::sendCodeLengths(const Tree& desc) {
    for (int k = 0; k < desc.lengthCodeCount; ++k) {
        const Tree::LengthCode& c = desc.lengthCodes[k];
        sendBits(bitLengths_[c.code].fc, bitLengths_[c.code].dl);
        if (c.extraBits) sendBits(c.extra, c.extraBits);
    }
}

void SmallBlobDeflater::compressSymbols(const Node* literals, const Node* distances) {
    const StaticTables& t = deflateTables();
    for (size_t k = 0; k < symbolCount_; ++k) {
        const Symbol symbol = symbols_[k];
        unsigned value = symbol.value;
        if (symbol.distance == 0) {
            sendBits(literals[value].fc, literals[value].dl);
            continue;
        }
        unsigned code = t.lengthCode[value];
        sendBits(literals[code + kLiterals + 1].fc, literals[code + kLiterals + 1].dl);
        if (const int extra = kExtraLengthBits[code]) {
            sendBits(value - static_cast<unsigned>(t.baseLength[code]), extra);
        }
        unsigned distance = symbol.distance - 1u;
        code = distanceCode(distance);
        sendBits(distances[code].fc, distances[code].dl);
        if (const int extra = kExtraDistanceBits[code]) {
            sendBits(distance - static_cast<unsigned>(t.baseDistance[code]), extra);
        }
    }
    sendBits(literals[kEndBlock].fc, literals[kEndBlock].dl);
}

void SmallBlobDeflater::insertString(size_t position, uint16_t& head) {
    const unsigned hash = hashOf(window_ + position);
    hashes_[position] = static_cast<uint16_t>(hash);
    uint16_t& slot = head_[hash];
    head = slot;
    previous_[position] = slot;
    slot = static_cast<uint16_t>(position);
}

unsigned SmallBlobDeflater::longestMatch(unsigned current, unsigned previousLength, unsigned lookahead) {
    const unsigned nice = std::min(kMaxMatch, lookahead);
    // zlib's answer when nothing can be longer than the match before; its
    // search would only look past the input's end.
    if (previousLength >= nice) return std::min(previousLength, lookahead);
    const uint8_t* scan = window_ + strStart_;
    unsigned bestLength = previousLength;
    do {
        const uint8_t* match = window_ + current;
        // Positions that merely share a hash are skipped, as zlib's own
        // hash skips them.
        if (match[bestLength] != scan[bestLength] || match[0] != scan[0] || match[1] != scan[1] || match[2] != scan[2])
            continue;
        unsigned length = kMinMatch;
        while (length < nice && match[length] == scan[length]) ++length;
        if (length > bestLength) {
            matchStart_ = current;
            bestLength = length;
            if (length >= nice) break;
        }
    } while ((current = previous_[current]) > 0);
    return std::min(bestLength, lookahead);
}

bool SmallBlobDeflater::compress(const uint8_t* data, size_t length, std::vector<uint8_t>& blob) {
    if (length > kMaxInput) return false;
    static const uint8_t kNothing[kMinMatch] = {};
    window_ = length ? data : kNothing;
    const StaticTables& t = deflateTables();

    // Zeros all at once (the nodes are plain words): a loop over them was
    // some 500 instructions a blob.
    std::memset(static_cast<void*>(literals_), 0, sizeof(Node) * kLCodes);
    std::memset(static_cast<void*>(distances_), 0, sizeof(Node) * kDCodes);
    std::memset(static_cast<void*>(bitLengths_), 0, sizeof(Node) * kBlCodes);
    literals_[kEndBlock].fc = 1;
    optLength_ = 0;
    symbolCount_ = 0;
    // The bits of the fixed block, counted as the symbols come.
    uint64_t fixedBits = t.literals[kEndBlock].dl;

    // The lazy match search of zlib's deflate_slow, all input at hand.
    uint64_t usedLiterals[(kLCodes + 63) / 64] = {};
    uint64_t usedDistances[1] = {};
    const auto literal = [&](uint8_t value) {
        symbols_[symbolCount_++] = {0, value};
        ++literals_[value].fc;
        fixedBits += t.literals[value].dl;
        usedLiterals[value >> 6] |= uint64_t{1} << (value & 63);
    };
    usedLiterals[kEndBlock >> 6] |= uint64_t{1} << (kEndBlock & 63);
    strStart_ = 0;
    matchStart_ = 0;
    unsigned matchLength = kMinMatch - 1;
    bool matchAvailable = false;
    while (strStart_ < length) {
        const unsigned lookahead = static_cast<unsigned>(length - strStart_);
        uint16_t hashHead = 0;
        if (lookahead >= kMinMatch) insertString(strStart_, hashHead);
        const unsigned previousLength = matchLength;
        const unsigned previousMatch = matchStart_;
        matchLength = kMinMatch - 1;
        if (hashHead != 0 && previousLength < kMaxMatch) {
            matchLength = longestMatch(hashHead, previousLength, lookahead);
            if (matchLength == kMinMatch && strStart_ - matchStart_ > kTooFar) matchLength = kMinMatch - 1;
        }
        if (previousLength >= kMinMatch && matchLength <= previousLength) {
            const size_t maxInsert = strStart_ + lookahead - kMinMatch;
            const unsigned distance = static_cast<unsigned>(strStart_ - 1 - previousMatch);
            const unsigned lengthLess3 = previousLength - kMinMatch;
            symbols_[symbolCount_++] = {static_cast<uint16_t>(distance), static_cast<uint8_t>(lengthLess3)};
            const unsigned lengthSymbol = t.lengthCode[lengthLess3] + kLiterals + 1;
            const unsigned distanceSymbol = distanceCode(distance - 1);
            fixedBits += t.literals[lengthSymbol].dl + static_cast<unsigned>(kExtraLengthBits[lengthSymbol - kLiterals - 1]) +
                         t.distances[distanceSymbol].dl + static_cast<unsigned>(kExtraDistanceBits[distanceSymbol]);
            ++literals_[lengthSymbol].fc;
            usedLiterals[lengthSymbol >> 6] |= uint64_t{1} << (lengthSymbol & 63);
            ++distances_[distanceSymbol].fc;
            usedDistances[0] |= uint64_t{1} << distanceSymbol;
            for (unsigned skip = previousLength - 2; skip != 0; --skip) {
                uint16_t ignored = 0;
                if (++strStart_ <= maxInsert) insertString(strStart_, ignored);
            }
            matchAvailable = false;
            matchLength = kMinMatch - 1;
            ++strStart_;
        } else if (matchAvailable) {
            literal(window_[strStart_ - 1]);
            ++strStart_;
        } else {
            matchAvailable = true;
            ++strStart_;
        }
    }
    if (matchAvailable) literal(window_[strStart_ - 1]);
    // The hash heads go back to none for the next input.
    for (size_t p = 0; p + kMinMatch <= length; ++p) head_[hashes_[p]] = 0;

    // The one block, as zlib's _tr_flush_block chooses it: stored if that
    // is no longer than the cheaper of the others, fixed if that is no
    // longer than dynamic.
    const uint64_t staticBytes = (fixedBits + 3 + 7) >> 3;
    uint64_t optBytes = staticBytes;
    Tree& literalTree = trees_[0];
    Tree& distanceTree = trees_[1];
    Tree& bitLengthTree = trees_[2];
    int maxBlIndex = kBlCodes - 1;
    const auto describe = [](Tree& desc, Node* tree, const int* extraBits, int extraBase, int elements, int maxLength,
                             uint64_t* used) {
        desc.tree = tree;
        desc.extraBits = extraBits;
        desc.extraBase = extraBase;
        desc.elements = elements;
        desc.maxLength = maxLength;
        desc.used = used;
    };
    describe(literalTree, literals_, kExtraLengthBits, kLiterals + 1, kLCodes, kMaxBits, usedLiterals);
    describe(distanceTree, distances_, kExtraDistanceBits, 0, kDCodes, kMaxBits, usedDistances);
    describe(bitLengthTree, bitLengths_, kExtraBlBits, 0, kBlCodes, kMaxBlBits, nullptr);
    buildTree(literalTree);
    buildTree(distanceTree);
    codeLengths(literalTree);
    codeLengths(distanceTree);
    // Most small blocks are fixed: their data and the code-length codes
    // their trees would be sent with are known by now, and the code-length
    // tree could send those in no fewer bits than their entropy; the lengths
    // of that tree sent run to the last code-length code used (when two or
    // more are, as then they all have a length and no other). When even so
    // the dynamic block is no shorter than the fixed one, zlib sends the
    // fixed or stored one, and the rest of the dynamic trees is not needed.
    bool dynamicPossible = true;
    {
        double sum = 0;
        unsigned total = 0, used = 0;
        uint64_t extraBits = 0;
        for (int code = 0; code < kBlCodes; ++code) {
            const unsigned frequency = bitLengths_[code].fc;
            sum += t.xLog2x[frequency];
            total += frequency;
            extraBits += uint64_t{frequency} * static_cast<unsigned>(kExtraBlBits[code]);
            used += frequency != 0;
        }
        if (used >= 2) {
            int lastRank = kBlCodes - 1;
            while (lastRank > 3 && bitLengths_[kBlOrder[lastRank]].fc == 0) --lastRank;
            const uint64_t floorBits = optLength_ + 5 + 5 + 4 + 3 * (static_cast<uint64_t>(lastRank) + 1) +
                                       entropyFloor(sum, total) + extraBits;
            dynamicPossible = ((floorBits + 3 + 7) >> 3) < staticBytes;
        }
    }
    if (dynamicPossible) {
        buildTree(bitLengthTree);
        for (; maxBlIndex >= 3; --maxBlIndex)
            if (bitLengths_[kBlOrder[maxBlIndex]].dl != 0) break;
        optLength_ += 3 * (static_cast<uint64_t>(maxBlIndex) + 1) + 5 + 5 + 4;
        optBytes = std::min(optBytes, (optLength_ + 3 + 7) >> 3);
    }

    const uint32_t length32 = static_cast<uint32_t>(length);
    outLength_ = 0;
    for (int shift : {0, 8, 16, 24}) out_[outLength_++] = static_cast<uint8_t>(length32 >> shift);
    // zlib's header for level 9 and a 32 KB window.
    out_[outLength_++] = 0x78;
    out_[outLength_++] = 0xDA;
    bitBuffer_ = 0;
    bitCount_ = 0;
    if (length + 4 <= optBytes) {
        sendBits(1, 3);
        flushBits();
        for (uint32_t value : {length32 & 0xFFFF, ~length32 & 0xFFFF}) {
            out_[outLength_++] = static_cast<uint8_t>(value);
            out_[outLength_++] = static_cast<uint8_t>(value >> 8);
        }
        std::copy_n(window_, length, out_ + outLength_);
        outLength_ += length;
    } else if (staticBytes == optBytes) {
        sendBits((1 << 1) + 1, 3);
        compressSymbols(t.literals, t.distances);
    } else {
        sendBits((2 << 1) + 1, 3);
        sendBits(static_cast<uint32_t>(literalTree.maxCode + 1 - 257), 5);
        sendBits(static_cast<uint32_t>(distanceTree.maxCode + 1 - 1), 5);
        sendBits(static_cast<uint32_t>(maxBlIndex + 1 - 4), 4);
        for (const Tree* desc : {&literalTree, &distanceTree, &bitLengthTree})
            generateLeafCodes(desc->tree, desc->leaves, desc->leafCount, desc->blCount);
        for (int rank = 0; rank <= maxBlIndex; ++rank) sendBits(bitLengths_[kBlOrder[rank]].dl, 3);
        sendCodeLengths(literalTree);
        sendCodeLengths(distanceTree);
        compressSymbols(literals_, distances_);
    }
    flushBits();

    // The stream's Adler-32, most significant byte first.
    uint32_t a = 1, b = 0;
    for (size_t k = 0; k < length; ++k) {
        a += data[k];
        b += a;
    }
    a %= 65521;
    b %= 65521;
    const uint32_t adler = (b << 16) | a;
    for (int shift : {24, 16, 8, 0}) out_[outLength_++] = static_cast<uint8_t>(adler >> shift);

    // The running exclusive-or of the stored form, from the length's low
    // byte.
    const uint8_t seed = out_[0];
    for (size_t k = 4; k < outLength_; ++k) out_[k] ^= static_cast<uint8_t>((seed + (k - 4)) & 0xFF);
    blob.assign(out_, out_ + outLength_);
    return true;
}

}  // namespace admin
