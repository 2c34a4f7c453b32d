/*
 * Runs the stored function with the operation itself; an empty function does nothing.
 */
#include "platform/BlockOperation.h"

#include <utility>

namespace vyra {

BlockOperation::BlockOperation(std::function<void(Operation&)> block) : m_block(std::move(block)) {}

void BlockOperation::Main() {
    if (m_block)
        m_block(*this);
}

}  // namespace vyra
