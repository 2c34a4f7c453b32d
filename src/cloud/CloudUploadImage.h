// One motion image of an event waiting for its batch upload: the JPEG, its
// thumbnail, its name and the account it goes to. Immutable; made on the
// main queue and read there.
#pragma once

#include <string>

namespace vyra {

class CloudUploadImage {
public:
    CloudUploadImage(std::string imageData, std::string thumbData, std::string imageName,
                     std::string email, std::string password);

    const std::string& imageData() const { return m_imageData; }
    const std::string& thumbData() const { return m_thumbData; }
    const std::string& imageName() const { return m_imageName; }
    const std::string& email() const { return m_email; }
    const std::string& password() const { return m_password; }

private:
    std::string m_imageData;
    std::string m_thumbData;
    std::string m_imageName;
    std::string m_email;
    std::string m_password;
};

}  // namespace vyra
