#pragma once
// The stored blob form of small inputs (as archive::compressBlob stores
// it: the 4-byte length, then a level-9 zlib stream with its running
// exclusive-or), made without zlib. For a blob of a hundred bytes zlib
// spends nearly all its time on work sized for large inputs (clearing its
// hash table and walking all 286 literal and length codes several times
// to build a block's trees); merge_metadata makes one such blob per item,
// and those were most of the upgrade's time. This is zlib's own algorithm
// for one block (the same lazy match search, the same Huffman trees with
// the same ties, the same choice between stored, fixed and dynamic
// blocks), so the bytes are those of zlib's compress2; it only keeps its
// work to the symbols a small input uses. (compressBlob makes the same
// format with libdeflate, whose bytes differ; either reads the other's.)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace admin {

class SmallBlobDeflater {
public:
    // Inputs of up to this many bytes are made here: within them no hash
    // chain of zlib's reaches its length limit, no match is too far for a
    // short match, and the symbols fit one block. Should a later zlib make
    // other choices, the tests that compare with compress2 say so.
    static constexpr size_t kMaxInput = 1023;

    SmallBlobDeflater();
    ~SmallBlobDeflater();
    SmallBlobDeflater(const SmallBlobDeflater&) = delete;
    SmallBlobDeflater& operator=(const SmallBlobDeflater&) = delete;

    // The blob of the bytes (replacing blob's content); false, with blob
    // untouched, when the input is longer than kMaxInput.
    bool compress(const uint8_t* data, size_t length, std::vector<uint8_t>& blob);

    // One tree node as zlib keeps it: frequency or code, and parent or
    // code length.
    struct Node {
        uint16_t fc = 0;
        uint16_t dl = 0;
    };
    struct Tree;

private:
    void buildTree(Tree& desc);
    void pqDownHeap(int k);
    void genBitLengths(Tree& desc);
    void codeLengths(Tree& desc);
    void sendCodeLengths(const Tree& desc);
    void compressSymbols(const Node* literals, const Node* distances);
    void sendBits(uint32_t value, int length);
    void flushBits();
    void insertString(size_t position, uint16_t& head);
    unsigned longestMatch(unsigned current, unsigned previousLength, unsigned lookahead);

    static constexpr int kLCodes = 286;
    static constexpr int kDCodes = 30;
    static constexpr int kBlCodes = 19;
    static constexpr int kHeapSize = 2 * kLCodes + 1;
    static constexpr int kMaxBits = 15;
    static constexpr unsigned kHashSize = 1u << 12;

    Node literals_[kHeapSize];
    Node distances_[2 * kDCodes + 1];
    Node bitLengths_[2 * kBlCodes + 1];
    int heap_[kHeapSize] = {};
    int heapLength_ = 0, heapMax_ = 0;
    uint8_t depth_[kHeapSize] = {};
    // The key of the node at each place of the heap.
    uint32_t heapKey_[kHeapSize] = {};
    uint16_t blCount_[kMaxBits + 1] = {};
    uint64_t optLength_ = 0;

    // The symbols of the block: distance (0 for a literal) and literal or
    // match length less 3.
    struct Symbol {
        uint16_t distance;
        uint8_t value;
    };
    Symbol symbols_[kMaxInput + 1];
    size_t symbolCount_ = 0;

    // Hash heads (0: none, as position 0 is never a match in zlib) and
    // the chain of earlier positions of each position.
    uint16_t head_[kHashSize] = {};
    uint16_t previous_[kMaxInput + 1] = {};
    uint16_t hashes_[kMaxInput + 1] = {};
    const uint8_t* window_ = nullptr;
    size_t strStart_ = 0;
    unsigned matchStart_ = 0;

    // Literals, distances and code lengths.
    std::unique_ptr<Tree[]> trees_;

    // The blob being written: length, header, one block (never much
    // longer than a stored one, which zlib would choose then), check.
    uint8_t out_[4 + 2 + kMaxInput + 512] = {};
    size_t outLength_ = 0;
    uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
};

}  // namespace admin
