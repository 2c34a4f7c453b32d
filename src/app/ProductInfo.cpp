/*
 * Takes the version shown to users from the bundle's version string.
 */
#include "app/ProductInfo.h"

#include "core/Bundle.h"

namespace vyra {

std::string ProductVersion() {
    return GetBundleVersionString();
}

}  // namespace vyra
