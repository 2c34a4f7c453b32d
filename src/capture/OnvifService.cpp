/*
 * Takes both strings by value and moves them into the members.
 */
#include "capture/OnvifService.h"

#include <utility>

namespace vyra {

OnvifService::OnvifService(std::string nameSpace, std::string address)
    : m_nameSpace(std::move(nameSpace)), m_address(std::move(address)) {}

}  // namespace vyra
