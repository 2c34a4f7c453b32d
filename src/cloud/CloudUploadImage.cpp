/*
 * Takes its strings by value and moves them into the members, so a caller that passes moved
 * strings pays for no copy of the image bytes.
 */
#include "cloud/CloudUploadImage.h"

#include <utility>

namespace vyra {

CloudUploadImage::CloudUploadImage(std::string imageData, std::string thumbData,
                                   std::string imageName, std::string email, std::string password)
    : m_imageData(std::move(imageData)),
      m_thumbData(std::move(thumbData)),
      m_imageName(std::move(imageName)),
      m_email(std::move(email)),
      m_password(std::move(password)) {}

}  // namespace vyra
