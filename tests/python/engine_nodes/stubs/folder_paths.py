"""Stub of the engine's model-folder lists: `files` maps a folder name to the
file names it offers; a name resolves to "/models/<folder>/<name>"."""

files = {}


def get_filename_list(folder):
    return list(files.get(folder, []))


def get_full_path_or_raise(folder, name):
    if name not in files.get(folder, []):
        raise FileNotFoundError("Model in folder '%s' with filename '%s' not found." % (folder, name))
    return "/models/%s/%s" % (folder, name)
