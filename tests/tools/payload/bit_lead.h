// A plain deflate decoder of its own (RFC 1951, one bit at a time, no zlib) that gives the lead
// of in-place inflation from the bit position: after every symbol it writes, output written
// minus the input bytes it has begun to read (the gzip header counted as read). The tests hold
// the payload maker's measure against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace bit_lead {

struct result {
    std::vector<uint8_t> data;  // the inflated data
    uint64_t max_lead = 0;
};

// Decodes the raw deflate data in[0, size) that follows a header of header_size bytes.
// Throws std::runtime_error for data that is not well formed.
inline result inflate(const uint8_t* in, size_t size, size_t header_size);

namespace detail {

class decoder {
public:
    decoder(const uint8_t* in, size_t size, size_t header_size)
        : in_(in), size_(size), header_size_(header_size) {}

    result run() {
        bool last;
        do {
            last = bits(1);
            switch (bits(2)) {
                case 0:
                    stored();
                    break;
                case 1:
                    fixed_block();
                    break;
                case 2:
                    dynamic_block();
                    break;
                default:
                    throw std::runtime_error("block type 3");
            }
        } while (!last);
        return std::move(r_);
    }

private:
    struct code_table {
        uint16_t count[16] = {};       // codes of each length
        std::vector<uint16_t> symbol;  // symbols in canonical order
    };

    unsigned bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; i++, pos_++) {
            if (pos_ / 8 >= size_) throw std::runtime_error("input ends inside the data");
            v |= ((in_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
        }
        return v;
    }

    // Called after each symbol's output is written: the byte holding the next bit has been
    // begun when any of its bits is used.
    void note_lead() {
        const uint64_t begun = header_size_ + (pos_ + 7) / 8;
        if (r_.data.size() > begun && r_.data.size() - begun > r_.max_lead)
            r_.max_lead = r_.data.size() - begun;
    }

    static code_table table(const uint8_t* lengths, unsigned n) {
        code_table t;
        t.symbol.resize(n);
        for (unsigned s = 0; s < n; s++) t.count[lengths[s]]++;
        t.count[0] = 0;
        uint16_t next[16] = {};
        for (unsigned l = 1; l < 16; l++) next[l] = next[l - 1] + t.count[l - 1];
        for (unsigned s = 0; s < n; s++)
            if (lengths[s]) t.symbol[next[lengths[s]]++] = static_cast<uint16_t>(s);
        return t;
    }

    // Canonical codes, read most significant bit first.
    unsigned decode(const code_table& t) {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len < 16; len++) {
            code |= static_cast<int>(bits(1));
            const int count = t.count[len];
            if (code - first < count) return t.symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw std::runtime_error("no such code");
    }

    void stored() {
        pos_ = (pos_ + 7) / 8 * 8;
        const unsigned len = bits(16);
        if ((len ^ 0xffff) != bits(16)) throw std::runtime_error("stored length check");
        for (unsigned i = 0; i < len; i++) {
            r_.data.push_back(static_cast<uint8_t>(bits(8)));
            note_lead();
        }
    }

    void symbols(const code_table& lit, const code_table& dist) {
        static constexpr uint16_t len_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr uint16_t dist_base[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr uint8_t dist_extra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            unsigned sym = decode(lit);
            if (sym == 256) return;
            if (sym < 256) {
                r_.data.push_back(static_cast<uint8_t>(sym));
            } else {
                sym -= 257;
                if (sym >= 29) throw std::runtime_error("no such length");
                const unsigned len = len_base[sym] + bits(len_extra[sym]);
                const unsigned d = decode(dist);
                if (d >= 30) throw std::runtime_error("no such distance");
                const size_t distance = dist_base[d] + bits(dist_extra[d]);
                if (distance > r_.data.size()) throw std::runtime_error("distance too far back");
                for (unsigned i = 0; i < len; i++)
                    r_.data.push_back(r_.data[r_.data.size() - distance]);
            }
            note_lead();
        }
    }

    void fixed_block() {
        uint8_t l[288 + 30];
        for (unsigned s = 0; s < 288; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        for (unsigned s = 288; s < 318; s++) l[s] = 5;
        symbols(table(l, 288), table(l + 288, 30));
    }

    void dynamic_block() {
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
        const unsigned nlit = bits(5) + 257, ndist = bits(5) + 1, ncode = bits(4) + 4;
        uint8_t code_lengths[19] = {};
        for (unsigned i = 0; i < ncode; i++) code_lengths[order[i]] = static_cast<uint8_t>(bits(3));
        const code_table lengths_code = table(code_lengths, 19);
        uint8_t l[320] = {};
        for (unsigned i = 0; i < nlit + ndist;) {
            const unsigned sym = decode(lengths_code);
            if (sym < 16) {
                l[i++] = static_cast<uint8_t>(sym);
                continue;
            }
            uint8_t value = 0;
            unsigned repeat;
            if (sym == 16) {
                if (i == 0) throw std::runtime_error("repeat with nothing before");
                value = l[i - 1];
                repeat = 3 + bits(2);
            } else {
                repeat = sym == 17 ? 3 + bits(3) : 11 + bits(7);
            }
            if (i + repeat > nlit + ndist) throw std::runtime_error("too many code lengths");
            while (repeat--) l[i++] = value;
        }
        symbols(table(l, nlit), table(l + nlit, ndist));
    }

    const uint8_t* in_;
    size_t size_, header_size_;
    size_t pos_ = 0;  // bit position in the input
    result r_;
};

}  // namespace detail

inline result inflate(const uint8_t* in, size_t size, size_t header_size) {
    return detail::decoder(in, size, header_size).run();
}

}  // namespace bit_lead
