/*
 * Keeps pictures for one frame counter at a time: setters first drop whatever another counter
 * left, and getters answer null on a mismatch.
 */
#include "media/ViewerPictures.h"

namespace vyra {

ViewerPictures::Picture ViewerPictures::Decoded(int32_t counter) const {
    return counter == m_counter ? m_decoded : nullptr;
}

void ViewerPictures::SetDecoded(int32_t counter, Picture picture) {
    Follow(counter);
    m_decoded = std::move(picture);
}

ViewerPictures::Picture ViewerPictures::AtLines(int32_t counter, int lines) const {
    if (counter != m_counter)
        return nullptr;
    for (const auto& [at, picture] : m_atLines) {
        if (at == lines)
            return picture;
    }
    return nullptr;
}

void ViewerPictures::SetAtLines(int32_t counter, int lines, Picture picture) {
    Follow(counter);
    for (auto& [at, held] : m_atLines) {
        if (at == lines) {
            // Replacing keeps each line count unique, so AtLines can stop at its first match.
            held = std::move(picture);
            return;
        }
    }
    m_atLines.emplace_back(lines, std::move(picture));
}

void ViewerPictures::Follow(int32_t counter) {
    // Any different counter empties the cache, even a lower one: after 7, a set for 6 leaves only
    // 6's picture.
    if (counter == m_counter)
        return;
    m_counter = counter;
    m_decoded.reset();
    m_atLines.clear();
}

}  // namespace vyra
