// The desktop side of downloads: the XDG folder and the file manager's
// D-Bus interface.
#include "studio_browser/downloads.hpp"

#include <gio/gio.h>

namespace velmora::studio_browser {

std::filesystem::path _downloads_dir() {
    // GLib owns this string and the path copies it; it is null when no download folder is
    // configured.
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return xdg;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// A failure at any step gives false, on which _reveal_download opens the folder instead.
bool show_in_file_manager(const std::filesystem::path& file) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Gives null for a path that is not absolute, and ok then stays false.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    bool ok = false;
    if (uri) {
        const gchar* uris[] = {uri, nullptr};
        // Blocks for at most 5000 ms. The call takes over the floating argument variant, so only
        // the reply is released here.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        ok = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        g_free(uri);
    }
    g_object_unref(bus);
    return ok;
}

}  // namespace velmora::studio_browser
