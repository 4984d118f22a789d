"""The node files load as engine packages, and the stand-in engine's copy of
their catalogue entries is current."""

import node_catalogue


def test_packages_export_their_classes(nodes):
    names = {k: (sorted(p.NODE_CLASS_MAPPINGS), p.NODE_DISPLAY_NAME_MAPPINGS) for k, p in nodes.items()}
    assert names == {
        "velmora_krea_control": (["VelmoraKrea2Control"], {"VelmoraKrea2Control": "Velmora Krea2 Control"}),
        "velmora_krea_steer": (["VelmoraKreaSteer"],
                               {"VelmoraKreaSteer": "Velmora Krea 2 Creativity & Seed Variance"}),
        "velmora_text_stream": (["VelmoraTextGenerateStream"],
                                {"VelmoraTextGenerateStream": "Velmora Text Generate (Stream)"}),
    }


def test_lora_choices_are_read_at_each_call(nodes, engine):
    cls = nodes["velmora_krea_control"].NODE_CLASS_MAPPINGS["VelmoraKrea2Control"]
    engine.folder_paths.files["loras"] = ["a.safetensors"]
    first = cls.INPUT_TYPES()
    engine.folder_paths.files["loras"] = ["b.safetensors"]
    assert first["required"]["lora_name"] == (["a.safetensors"],)
    assert cls.INPUT_TYPES()["required"]["lora_name"] == (["b.safetensors"],)


def test_input_tables_are_fresh_copies(nodes):
    for package in nodes.values():
        for cls in package.NODE_CLASS_MAPPINGS.values():
            table = cls.INPUT_TYPES()
            table["required"].clear()
            assert cls.INPUT_TYPES()["required"]


def test_committed_catalogue_is_current(nodes, engine):
    committed = node_catalogue.OUTPUT.read_text(encoding="utf-8")
    assert node_catalogue.render(node_catalogue.catalogue(nodes)) == committed, (
        "regenerate with: python3 tests/python/node_catalogue.py")
