// What a song image holds of an XM module: every field as capsule-pack writes it. Shared by the
// packer, which then puts each sample's chosen codec in place of the placeholder, and by
// loading a module as it is, which keeps each sample's PCM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/image_writer.h"
#include "song/xm_reader.h"

namespace capsule {

// The module's records; each sample with data holds a placeholder, silent A-law of its length.
// False, with the reason in `error`, for what a song image cannot hold.
bool xmImageContent(const XmModule& module, ImageContent& content, std::string& error);

// The image of `content`, checked against the limits a player trusts. False with the reason.
bool writeCheckedImage(const ImageContent& content, std::vector<uint8_t>& image,
                       ImageLayout* layout, std::string& error);

// The module as a song, losslessly: the image's fields, and each sample's PCM as read (8-bit
// samples scaled by 256). Null, with `failure` filled, where capsule-pack would refuse the
// module (Error::data), or when memory runs out (Error::memory). Release with releaseSong.
Song* songFromXm(const XmModule& module, Failure& failure);

}  // namespace capsule
