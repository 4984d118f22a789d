"""Stub of the engine's utilities: an in-memory file loader that records its
calls (`files` maps a path to its tensor dictionary) and batch repetition."""

files = {}
load_calls = []


def load_torch_file(path, safe_load=False):
    load_calls.append((path, safe_load))
    return files[path]


def repeat_to_batch_size(tensor, batch_size):
    if tensor.shape[0] > batch_size:
        return tensor[:batch_size]
    if tensor.shape[0] < batch_size:
        reps = -(-batch_size // tensor.shape[0])
        return tensor.repeat((reps,) + (1,) * (tensor.dim() - 1))[:batch_size]
    return tensor
