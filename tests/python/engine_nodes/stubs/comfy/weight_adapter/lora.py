"""Stub of the engine's LoRA weight adapter: it keeps what it was built from."""


class LoRAAdapter:
    def __init__(self, loaded_keys, weights):
        self.loaded_keys = loaded_keys
        self.weights = weights
