// The fixed tables of the VP8 key-frame bitstream: default token probabilities and the
// probabilities of their updates, sub-block mode probabilities by neighbour context, quantiser
// steps, the extra-bit probabilities of the large token categories, the coefficient scan order
// and the band of each coefficient position.
#pragma once

#include <cstdint>

namespace vp8 {

constexpr int kBlockTypes = 4, kBands = 8, kContexts = 3, kTokenNodes = 11;
constexpr int kSubModes = 10;

using TTokenProbs = uint8_t[kBlockTypes][kBands][kContexts][kTokenNodes];

// RFC 6386 sections 13.5 "Default Token Probability Table" and 13.4 "Token Probability Updates".
extern const TTokenProbs kDefaultTokenProbs;
extern const TTokenProbs kTokenUpdateProbs;
// RFC 6386 section 11.5 "Subblock Mode Probability Table": indexed by the mode above, the mode to
// the left, then the tree node.
extern const uint8_t kSubModeProbs[kSubModes][kSubModes][kSubModes - 1];
// RFC 6386 section 14.1 "Dequantization".
extern const uint8_t kDcSteps[128];
extern const uint16_t kAcSteps[128];
// Extra bits of the token categories 3 to 6 (1 and 2 are short enough to write inline), each
// list ending in 0 (RFC 6386 section 13.2 "Coding of Individual Coefficient Values").
extern const uint8_t kCat3Probs[4], kCat4Probs[5], kCat5Probs[6], kCat6Probs[12];
extern const uint8_t kZigzag[16];
// The band of coefficient positions 0 .. 15, and 0 after the last.
extern const uint8_t kBandOf[17];

}  // namespace vp8
