// A model file the catalog does not know, from a pasted link: a hub file
// page becomes its download link, and the file name comes from the caller or
// from the link. Reaches neither the network nor the disk.
#pragma once

#include "catalog/records.hpp"

#include <optional>
#include <string>

namespace velmora::downloads {

// The File to queue for `url` in `folder` (not checked here), named `name`
// when one is given. Throws ValueError with the text the user sees: no name
// to be found, a name that is no plain file name, or a link that is not
// http(s). `hub` is the model hub's base address (scheme and host).
catalog::File file_from_url(const std::string& url, const std::string& folder,
                            const std::optional<std::string>& name = std::nullopt,
                            const std::string& hub = catalog::HF());

}  // namespace velmora::downloads
