/*
 * Holds the built-in model presets and the download entries they refer to, each built at its first
 * request and then kept for the rest of the program. The accessors return references to
 * function-local statics, so initialisation runs once even with several threads, and callers may
 * keep the addresses. PRESET_BY_ID draws on PRESETS, which runs build_presets, which in turn calls
 * the file-list functions. The note and tag strings are ordinary globals, so the first request
 * must not come from the static initialisation of another source file. preset_name_matches then
 * tells presets of the same architecture apart by file name.
 */
#include "catalog/presets.hpp"

#include "catalog/name_match.hpp"
#include "catalog/repos.hpp"

namespace velmora::catalog {
namespace {

// Folder names as string views, fixed at compile time. A view does not turn into a std::string by
// itself, which is why the File written out by hand in build_presets wraps DM in std::string.
constexpr std::string_view DM = "diffusion_models";
constexpr std::string_view TE = "text_encoders";

// Used for the Q4_K_M variants of both Krea presets, listed at 7.49. These notes are text for the
// user, so they stay in the language of the descriptions.
const std::string GGUF_8_12 = "Компактный GGUF для 8–12 ГБ VRAM";
// Used for the smaller Q4_K_M files, listed between 2.6 and 4.2. FLUX.2 Klein 9B has a note of its
// own instead, as its Q4_K_M file is listed at 5.67.
const std::string GGUF_6_8 = "Компактный GGUF для 6–8 ГБ VRAM";
// Goes with INT8 variants, but not with each of them: Krea 2 Turbo and MOSS-Image carry it, while
// other INT8 entries have no note.
const std::string FAST_RTX_30_40 = "Быстрее всего на RTX 30/40";
// Goes with the NVFP4 variants, of which Krea 2 Turbo and Z-Image Turbo have one each.
const std::string FOR_RTX_50 = "Для RTX 50 (Blackwell)";
// all_modes reads these three by index, so a fourth tag added here also has to be added there.
const std::string ALL_MODES_TAGS[] = {"txt2img", "img2img", "inpaint"};

// A preset that does not call this keeps the default tags of Preset; Krea 2 RAW and SD 1.5 are
// examples.
Seq<std::string> all_modes() {
    return Seq<std::string>{ALL_MODES_TAGS[0], ALL_MODES_TAGS[1], ALL_MODES_TAGS[2]};
}

// Shortens the variant lists below. The arguments are taken by value and moved on, so a temporary
// File is not copied again. Without a note the field is an empty string, as for the FP8 variant of
// Krea 2 Turbo. An id needs to be distinct only within its preset: q4km occurs in many of them.
Variant variant(std::string id, std::string label, File main, std::string note = "") {
    return Variant{.id = std::move(id), .label = std::move(label), .main = std::move(main), .note = std::move(note)};
}

// The file has the same base name as the one in _flux2_vae and the same listed size, but comes
// from the MOSS repository, so the two entries differ in their source.
Seq<File> moss_vae() {
    // Each MOSS preset holds its own File, equal to the other one.
    return Seq<File>{_f(MOSS, "vae/flux2-vae.safetensors", "vae", 0.34)};
}

// build_graph turns a patch into a node of the named class, with the object as its inputs. The
// object must not contain a model key: build_graph adds that link itself and throws
// std::invalid_argument when a patch brings its own.
Seq<Patch> moss_patches() {
    // The layer lists are text, even for the single layer 22, while the range is given in numbers:
    // 0.0 to 0.5 covers the first half of sampling.
    return Seq<Patch>{Patch{"SkipLayerGuidanceDiTSimple",
                            JsonObject{{"double_layers", ""},
                                       {"single_layers", "22"},
                                       {"start_percent", 0.0},
                                       {"end_percent", 0.5}}}};
}

// Shared by both Qwen presets. As their list holds one patch, the graph gets a single patch0 node
// between the model loader and the sampler.
Seq<Patch> qwen_patches() {
    return Seq<Patch>{Patch{"QwenImage21Cache", JsonObject{{"device", "auto"}, {"dtype", "default"}}}};
}

// Several fields steer build_graph by exact text. A loader of "checkpoint" takes model, text
// encoder and VAE from one file, so those presets list no encoders or VAEs; another value loads
// the three separately. The encoder_node "TextEncodeQwenImage21" selects the node that encodes
// both prompts at once. A negative of nullopt, set here next to a cfg of 1.0, zeroes the positive
// conditioning instead of encoding a text. Qwen-Image 2.1 Turbo names no steps or scheduler
// because its custom_sigmas replace both: nine values make eight steps.
Seq<Preset> build_presets() {
    // Designated initialisers must follow the order in which Preset declares its fields, and a
    // field left out keeps its default. Ids must be unique, or PRESET_BY_ID finds only the first.
    // Presets with the same archs are split by name patterns, often one word required by one and
    // barred by the other, such as "raw" or "turbo". SDXL has no pattern and accepts every name,
    // Illustrious names included, so a walk that takes the first match depends on Illustrious
    // standing before it. The pattern there lists _ill beside \bill because an underscore is a
    // word character and leaves no boundary before the i.
    return Seq<Preset>{
        Preset{
            .id = "krea2-turbo",
            .name = "Krea 2 Turbo",
            .family = "krea2",
            .description = "Ускоренная диффузионная модель (12B). Подходит для быстрой генерации, редактирования "
                           "по холсту (img2img) и инпейнтинга.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(KREA_TURBO_GGUF, "krea2_turbo-Q4_K_M.gguf", DM, 7.49),
                                 GGUF_8_12),
                         variant("q6k", "GGUF Q6_K", _f(KREA_TURBO_GGUF, "krea2_turbo-Q6_K.gguf", DM, 10.58),
                                 "Высокое качество GGUF для 12–16 ГБ VRAM"),
                         variant("nvfp4", "NVFP4",
                                 _f(KREA, "diffusion_models/krea2_turbo_nvfp4.safetensors", DM, 7.67), FOR_RTX_50),
                         variant("int8", "INT8",
                                 _f(KREA, "diffusion_models/krea2_turbo_int8_convrot.safetensors", DM, 13.49),
                                 FAST_RTX_30_40),
                         variant("fp8", "FP8",
                                 _f(KREA, "diffusion_models/krea2_turbo_fp8_scaled.safetensors", DM, 13.14)),
                         variant("bf16", "BF16", _f(KREA, "diffusion_models/krea2_turbo_bf16.safetensors", DM, 26.28),
                                 "Полная точность, нужно 32+ ГБ видеопамяти")},
            .loader = "unet",
            .text_encoders = _krea_te(),
            .te_type = "krea2",
            .vaes = _krea_vae(),
            .steps = 8,
            .cfg = 1.0,
            .sampler = "euler",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptySD3LatentImage",
            .archs = {"Krea2"},
            .name_not_re = "raw",
            .focus = true,
            .style_loras = _krea_styles(),
            .tags = all_modes(),
        },
        Preset{
            .id = "krea2-raw",
            .name = "Krea 2 RAW",
            .family = "krea2",
            .description = "Базовая недистиллированная модель (12B) с поддержкой негативного промпта. Подходит для "
                           "детальной генерации, тонкого контроля и обучения своих LoRA.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(KREA_RAW_GGUF, "krea2_raw-Q4_K_M.gguf", DM, 7.49),
                                 GGUF_8_12),
                         variant("q6k", "GGUF Q6_K", _f(KREA_RAW_GGUF, "krea2_raw-Q6_K.gguf", DM, 10.58),
                                 "Высокое качество GGUF для 12–16 ГБ VRAM"),
                         variant("int8", "INT8",
                                 _f(KREA, "diffusion_models/krea2_raw_int8_convrot.safetensors", DM, 13.49)),
                         variant("fp8", "FP8", _f(KREA, "diffusion_models/krea2_raw_fp8_scaled.safetensors", DM, 13.14)),
                         variant("bf16", "BF16", _f(KREA, "diffusion_models/krea2_raw_bf16.safetensors", DM, 26.28))},
            .loader = "unet",
            .text_encoders = _krea_te(),
            .te_type = "krea2",
            .vaes = _krea_vae(),
            .steps = 52,
            .cfg = 3.5,
            .sampler = "er_sde",
            .scheduler = "simple",
            .empty_latent = "EmptySD3LatentImage",
            .archs = {"Krea2"},
            .name_re = "raw",
            .style_loras = _krea_styles(),
        },
        Preset{
            .id = "flux3-klein",
            .name = "FLUX.3 Klein",
            .family = "flux3",
            .description = "Дистиллированная модель (5.6B). Подходит для генерации с точным следованием промпту и "
                           "работы с текстом на изображении.",
            .variants = {variant("int8", "INT8",
                                 _f(F3, "diffusion_models/flux3-image-klein-int8-convrot.safetensors", DM, 5.83, true)),
                         variant("bf16", "BF16",
                                 _f(F3, "diffusion_models/flux3-image-klein-bf16.safetensors", DM, 11.1, true))},
            .loader = "unet",
            .text_encoders = _f3_te(),
            .te_type = "flux3",
            .vaes = _flux2_vae(),
            .steps = 15,
            .cfg = 1.0,
            .sampler = "er_sde",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptyFlux2LatentImage",
            .archs = {"Flux3"},
            .name_not_re = "base",
        },
        Preset{
            .id = "flux3-klein-base",
            .name = "FLUX.3 Klein Base",
            .family = "flux3",
            .description = "Базовая модель (5.6B). Подходит для дообучения, создания своих LoRA и гибкой настройки "
                           "генерации.",
            .variants = {variant("int8", "INT8",
                                 _f(F3, "diffusion_models/flux3-image-klein-base-int8-convrot.safetensors", DM, 5.81,
                                    true)),
                         variant("bf16", "BF16",
                                 _f(F3, "diffusion_models/flux3-image-klein-base-bf16.safetensors", DM, 11.08, true))},
            .loader = "unet",
            .text_encoders = _f3_te(),
            .te_type = "flux3",
            .vaes = _flux2_vae(),
            .steps = 15,
            .cfg = 1.0,
            .sampler = "er_sde",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptyFlux2LatentImage",
            .archs = {"Flux3"},
            .name_re = "base",
        },
        Preset{
            .id = "moss-image",
            .name = "MOSS-Image",
            .family = "moss",
            .description = "Универсальная диффузионная модель (5B). Подходит для генерации, редактирования "
                           "изображений (img2img) и инпейнтинга.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(MOSS_SFT_GGUF, "MOSS-Image-SFT-Q4_K_M.gguf", DM, 3.2),
                                 GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(MOSS_SFT_GGUF, "MOSS-Image-SFT-UD-Q6_K_XL.gguf", DM, 4.53),
                                 "Высокое качество GGUF"),
                         variant("int8", "INT8",
                                 _f(MOSS, "diffusion_models/moss_image_sft_int8_convrot.safetensors", DM, 5.41),
                                 FAST_RTX_30_40),
                         variant("bf16", "BF16", _f(MOSS, "diffusion_models/moss_image_sft_bf16.safetensors", DM, 10.16),
                                 "Полная точность")},
            .loader = "unet",
            .text_encoders = _moss_te(),
            .te_type = "moss_image",
            .vaes = moss_vae(),
            .steps = 25,
            .cfg = 2.5,
            .sampler = "er_sde",
            .scheduler = "simple",
            .empty_latent = "EmptyFlux2LatentImage",
            .patches = moss_patches(),
            .archs = {"MOSSImage"},
            .name_not_re = "base",
            .tags = all_modes(),
        },
        Preset{
            .id = "moss-image-base",
            .name = "MOSS-Image Base",
            .family = "moss",
            .description = "Базовая версия модели (5B). Подходит для дообучения, создания своих LoRA и тонкой "
                           "настройки.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(MOSS_BASE_GGUF, "MOSS-Image-Base-Q4_K_M.gguf", DM, 3.2),
                                 GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(MOSS_BASE_GGUF, "MOSS-Image-Base-UD-Q6_K_XL.gguf", DM, 4.53),
                                 "Высокое качество GGUF"),
                         variant("int8", "INT8",
                                 _f(MOSS, "diffusion_models/moss_image_base_int8_convrot.safetensors", DM, 5.41)),
                         variant("bf16", "BF16",
                                 _f(MOSS, "diffusion_models/moss_image_base_bf16.safetensors", DM, 10.16))},
            .loader = "unet",
            .text_encoders = _moss_te(),
            .te_type = "moss_image",
            .vaes = moss_vae(),
            .steps = 25,
            .cfg = 2.5,
            .sampler = "er_sde",
            .scheduler = "simple",
            .empty_latent = "EmptyFlux2LatentImage",
            .patches = moss_patches(),
            .archs = {"MOSSImage"},
            .name_re = "base",
            .tags = all_modes(),
        },
        Preset{
            .id = "qwen21-turbo",
            .name = "Qwen-Image 2.1 Turbo",
            .family = "qwen",
            .description = "Ускоренная модель. Подходит для быстрой генерации, точной передачи промпта и работы с "
                           "текстом на изображении.",
            .variants = {variant("q4km", "GGUF Q4_K_M",
                                 _f(QW_TURBO_GGUF, "qwen-image-2.1-turbo-Q4_K_M.gguf", DM, 4.2), GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(QW_TURBO_GGUF, "qwen-image-2.1-turbo-Q6_K.gguf", DM, 6.27),
                                 "Высокое качество GGUF для 8–12 ГБ VRAM"),
                         variant("int8", "INT8",
                                 _f(QW, "diffusion_models/qwen_image_2.1_turbo_int8_convrot.safetensors", DM, 7.26)),
                         variant("bf16", "BF16",
                                 _f(QW, "diffusion_models/qwen_image_2.1_turbo_bf16.safetensors", DM, 14.23))},
            .loader = "unet",
            .text_encoders = _qw_te(),
            .te_type = "qwen_image",
            .vaes = _qw_vae(),
            .cfg = 1.0,
            .sampler = "euler",
            .patches = qwen_patches(),
            .archs = {"QwenImage21"},
            .name_re = "turbo",
            .encoder_node = "TextEncodeQwenImage21",
            .custom_sigmas = "1.0, 0.978453, 0.95418, 0.926626, 0.89508, 0.845148, 0.704534, 0.414568, 0",
        },
        Preset{
            .id = "qwen21",
            .name = "Qwen-Image 2.1",
            .family = "qwen",
            .description = "Полная версия модели. Подходит для детальной генерации и сложной работы с композицией и "
                           "текстом.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(QW_GGUF, "qwen-image-2.1-Q4_K_M.gguf", DM, 4.2), GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(QW_GGUF, "qwen-image-2.1-Q6_K.gguf", DM, 6.27),
                                 "Высокое качество GGUF для 8–12 ГБ VRAM"),
                         variant("int8", "INT8",
                                 _f(QW, "diffusion_models/qwen_image_2.1_int8_convrot.safetensors", DM, 7.26)),
                         variant("bf16", "BF16", _f(QW, "diffusion_models/qwen_image_2.1_bf16.safetensors", DM, 14.23))},
            .loader = "unet",
            .text_encoders = _qw_te(),
            .te_type = "qwen_image",
            .vaes = _qw_vae(),
            .steps = 25,
            .cfg = 1.0,
            .sampler = "euler",
            .scheduler = "simple",
            .patches = qwen_patches(),
            .archs = {"QwenImage21"},
            .name_not_re = "turbo",
            .encoder_node = "TextEncodeQwenImage21",
        },
        Preset{
            .id = "flux2-klein-4b",
            .name = "FLUX.2 Klein 4B",
            .family = "flux2",
            .description = "Компактная ускоренная модель (4B). Подходит для очень быстрой генерации, черновиков и "
                           "итераций при небольшом объёме VRAM.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(F2K4_GGUF, "flux-2-klein-4b-Q4_K_M.gguf", DM, 2.6),
                                 GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(F2K4_GGUF, "flux-2-klein-4b-Q6_K.gguf", DM, 3.41),
                                 "Баланс размера и качества"),
                         variant("q8", "GGUF Q8_0", _f(F2K4_GGUF, "flux-2-klein-4b-Q8_0.gguf", DM, 4.3),
                                 "Почти без потерь, вдвое легче BF16"),
                         variant("bf16", "BF16",
                                 _f("Comfy-Org/flux2-klein", "split_files/diffusion_models/flux-2-klein-4b.safetensors",
                                    DM, 7.75))},
            .loader = "unet",
            .text_encoders = {_f("Comfy-Org/flux2-klein", "split_files/text_encoders/qwen_3_4b.safetensors", TE, 8.04)},
            .te_type = "flux2",
            .vaes = _flux2_vae(),
            .steps = 4,
            .cfg = 1.0,
            .sampler = "euler",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptyFlux2LatentImage",
            .archs = {"Flux2"},
            .name_re = "4b|klein(?!.*9b)",
            .name_not_re = "9b|base|dev",
        },
        Preset{
            .id = "flux2-klein-9b",
            .name = "FLUX.2 Klein 9B",
            .family = "flux2",
            .description = "Ускоренная модель среднего размера (9B). Подходит для быстрой генерации с более высокой "
                           "детализацией, чем у версии 4B.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(F2K9_GGUF, "flux-2-klein-9b-Q4_K_M.gguf", DM, 5.67),
                                 "Компактный GGUF (без токена HF)"),
                         variant("q6k", "GGUF Q6_K", _f(F2K9_GGUF, "flux-2-klein-9b-Q6_K.gguf", DM, 7.87),
                                 "Высокое качество GGUF (без токена HF)"),
                         variant("q8", "GGUF Q8_0", _f(F2K9_GGUF, "flux-2-klein-9b-Q8_0.gguf", DM, 10.25),
                                 "Почти без потерь (без токена HF)"),
                         variant("fp8", "FP8",
                                 File{.name = "flux-2-klein-9b-fp8.safetensors",
                                      .folder = std::string(DM),
                                      .url = hub_url("black-forest-labs/FLUX.2-klein-9b-fp8",
                                                     "flux-2-klein-9b-fp8.safetensors"),
                                      .size = 9'500'000'000,
                                      .gated = true})},
            .loader = "unet",
            .text_encoders = {_f("Comfy-Org/flux2-klein-9B", "split_files/text_encoders/qwen_3_8b_fp8mixed.safetensors",
                                 TE, 8.66)},
            .te_type = "flux2",
            .vaes = _flux2_vae(),
            .steps = 4,
            .cfg = 1.0,
            .sampler = "euler",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptyFlux2LatentImage",
            .archs = {"Flux2"},
            .name_re = "9b",
        },
        Preset{
            .id = "z-image-turbo",
            .name = "Z-Image Turbo",
            .family = "zimage",
            .description = "Ускоренная диффузионная модель (6B). Подходит для быстрой генерации сбалансированного "
                           "качества при умеренных требованиях к памяти.",
            .variants = {variant("q4km", "GGUF Q4_K_M", _f(ZI_GGUF, "z-image-turbo-Q4_K_M.gguf", DM, 3.85), GGUF_6_8),
                         variant("q6k", "GGUF Q6_K", _f(ZI_GGUF, "z-image-turbo-Q6_K.gguf", DM, 5.39),
                                 "Высокое качество GGUF для 8–12 ГБ VRAM"),
                         variant("nvfp4", "NVFP4",
                                 _f(ZI, "split_files/diffusion_models/z_image_turbo_nvfp4.safetensors", DM, 4.51),
                                 FOR_RTX_50),
                         variant("int8", "INT8",
                                 _f(ZI, "split_files/diffusion_models/z_image_turbo_int8_convrot.safetensors", DM, 6.2)),
                         variant("bf16", "BF16",
                                 _f(ZI, "split_files/diffusion_models/z_image_turbo_bf16.safetensors", DM, 12.31))},
            .loader = "unet",
            .text_encoders = {_f(ZI, "split_files/text_encoders/qwen_3_4b_fp8_mixed.safetensors", TE, 5.63),
                              _f(ZI, "split_files/text_encoders/qwen_3_4b.safetensors", TE, 8.04)},
            .te_type = "lumina2",
            .vaes = {_f(ZI, "split_files/vae/ae.safetensors", "vae", 0.34)},
            .steps = 8,
            .cfg = 1.0,
            .sampler = "res_multistep",
            .scheduler = "simple",
            .negative = std::nullopt,
            .empty_latent = "EmptySD3LatentImage",
            .patches = {Patch{"ModelSamplingAuraFlow", JsonObject{{"shift", 3.0}}}},
            .archs = {"ZImage"},
        },
        Preset{
            .id = "illustrious",
            .name = "Illustrious XL",
            .family = "sdxl",
            .description = "Чекпоинт на базе архитектуры SDXL (всё в одном файле). Подходит для генерации "
                           "изображений, инпейнтинга и работы с совместимыми LoRA.",
            .variants = {variant("v2", "v2.0",
                                 _f("OnomaAIResearch/Illustrious-XL-v2.0", "Illustrious-XL-v2.0.safetensors",
                                    "checkpoints", 6.94))},
            .loader = "checkpoint",
            .steps = 28,
            .cfg = 5.5,
            .sampler = "euler_ancestral",
            .scheduler = "normal",
            .negative = "worst quality, low quality, lowres, bad anatomy, bad hands, extra digits, jpeg artifacts, "
                        "watermark, signature, text",
            .clip_skip = 2,
            .archs = {"SDXL"},
            .name_re = R"(illustr|noob|\bill|_ill|ill_|wai|pony|anim)",
            .tags = all_modes(),
        },
        Preset{
            .id = "sdxl",
            .name = "SDXL",
            .family = "sdxl",
            .description = "Базовый чекпоинт архитектуры SDXL (всё в одном файле). Подходит для универсальной "
                           "генерации изображений, инпейнтинга и работы с ControlNet и LoRA.",
            .variants = {variant("base", "Base 1.0",
                                 _f("stabilityai/stable-diffusion-xl-base-1.0", "sd_xl_base_1.0.safetensors",
                                    "checkpoints", 6.94))},
            .loader = "checkpoint",
            .steps = 25,
            .cfg = 6.0,
            .sampler = "dpmpp_2m",
            .scheduler = "karras",
            .negative = "lowres, blurry, deformed, bad anatomy, watermark, text, logo, signature",
            .archs = {"SDXL", "SSD1B", "Segmind_Vega", "KOALA_700M", "KOALA_1B"},
            .tags = all_modes(),
        },
        Preset{
            .id = "sd15",
            .name = "SD 1.5",
            .family = "sd15",
            .description = "Лёгкий классический чекпоинт (всё в одном файле, базовое разрешение 512 px). Подходит "
                           "для быстрой генерации изображений, ControlNet и работы на слабых видеокартах.",
            .variants = {variant("base", "EMA",
                                 _f("stable-diffusion-v1-5/stable-diffusion-v1-5", "v1-5-pruned-emaonly.safetensors",
                                    "checkpoints", 4.27))},
            .loader = "checkpoint",
            .steps = 25,
            .cfg = 7.0,
            .sampler = "dpmpp_2m",
            .scheduler = "karras",
            .negative = "lowres, blurry, deformed, bad anatomy, watermark, text",
            .base = 512,
            .archs = {"SD15"},
        },
    };
}

}  // namespace

// The order matters in all these encoder lists: build_graph takes the first entry when the caller
// names no encoder. Here that is the FP8 file at 5.24, not the smallest, which is INT8 at 4.86.
// Reordering the list changes the default of both Krea presets.
const Seq<File>& _krea_te() {
    static const Seq<File> files{_f(KREA, "text_encoders/qwen3vl_4b_fp8_scaled.safetensors", TE, 5.24),
                                 _f(KREA, "text_encoders/qwen3vl_4b_int8_convrot.safetensors", TE, 4.86),
                                 _f(KREA, "text_encoders/qwen3vl_4b_bf16.safetensors", TE, 8.88)};
    return files;
}

// With a single entry, this is what build_graph loads for both Krea presets unless the caller
// names another VAE.
const Seq<File>& _krea_vae() {
    static const Seq<File> files{_f(KREA, "vae/qwen_image_vae.safetensors", "vae", 0.25)};
    return files;
}

// Serves four presets, the two FLUX.3 Klein and the two FLUX.2 Klein ones, so a change here
// reaches both families. The MOSS presets use moss_vae instead.
const Seq<File>& _flux2_vae() {
    static const Seq<File> files{_f("Comfy-Org/flux2-dev", "split_files/vae/flux2-vae.safetensors", "vae", 0.34)};
    return files;
}

// The INT8 and BF16 files have the same base names and listed sizes as two entries of _krea_te,
// but are taken from the F3 repository. INT8 comes first and is therefore the default, unlike in
// the Krea list.
const Seq<File>& _f3_te() {
    static const Seq<File> files{_f(F3, "text_encoders/qwen3vl_4b_int8_convrot.safetensors", TE, 4.86, true),
                                 _f(F3, "text_encoders/qwen3vl_4b_bf16.safetensors", TE, 8.88, true)};
    return files;
}

// The W4A8 file is the default and also the smaller one, 7.34 against 9.75. Both MOSS presets use
// this list.
const Seq<File>& _moss_te() {
    static const Seq<File> files{_f(MOSS, "text_encoders/qwen3.5_9b_w4a8_gptq.safetensors", TE, 7.34),
                                 _f(MOSS, "text_encoders/qwen3.5_9b_int8_convrot.safetensors", TE, 9.75)};
    return files;
}

// The default is the INT8 file at 9.35, although the W4A8 file after it is smaller at 6.31;
// sorting this list by size would change what both Qwen presets load.
const Seq<File>& _qw_te() {
    static const Seq<File> files{_f(QW, "text_encoders/qwen3vl_8b_int8_convrot.safetensors", TE, 9.35),
                                 _f(QW, "text_encoders/qwen3vl_8b_w4a8.safetensors", TE, 6.31)};
    return files;
}

// Used by both Qwen presets, for encoding the canvas as well as for decoding the result.
const Seq<File>& _qw_vae() {
    static const Seq<File> files{_f(QW, "vae/qwen_image_2.1_vae_bf16.safetensors", "vae", 0.68)};
    return files;
}

// Both Krea presets offer these style LoRAs. The lambda lets the list be filled in a loop and
// still be a const static that is built once.
const Seq<File>& _krea_styles() {
    static const Seq<File> files = [] {
        std::vector<File> out;
        // A style is only the middle of a path: "neondrip" becomes
        // loras/krea2_neondrip.safetensors. A new style therefore has to follow this naming in the
        // repository, and it gets the common size of 0.47.
        for (const char* style : {"darkbrush", "dotmatrix", "kidsdrawing", "neondrip", "rainywindow", "retroanime",
                                  "softwatercolor", "sunsetblur", "vintagetarot"})
            out.push_back(_f(KREA, std::string("loras/krea2_") + style + ".safetensors", "loras", 0.47));
        return Seq<File>(std::move(out));
    }();
    return files;
}

// The list is built at the first call and not changed afterwards, so pointers to its presets stay
// valid, which PRESET_BY_ID needs. If building throws, the static stays uninitialised and the next
// call tries again.
const Seq<Preset>& PRESETS() {
    static const Seq<Preset> presets = build_presets();
    return presets;
}

// std::less<> allows a lookup by string_view without making a std::string first. The values are
// never null and belong to PRESETS, so callers must not delete them.
const std::map<std::string, const Preset*, std::less<>>& PRESET_BY_ID() {
    static const auto by_id = [] {
        std::map<std::string, const Preset*, std::less<>> out;
        // The loop variable has to be a reference: with a copy, the stored address would dangle
        // after each round. Calling PRESETS here also completes that list before this map, so at
        // program exit the map is destroyed first and its pointers do not outlive the presets.
        // emplace keeps the first preset of an id that occurs twice.
        for (const Preset& p : PRESETS()) out.emplace(p.id, &p);
        return out;
    }();
    return by_id;
}

// The size is in bytes, exactly 512 MiB, unlike the decimal figures in the lists above. The file
// lies at the top of its repository, so the path given to hub_url is the bare name.
const File& KREA2_STYLE_REF_LORA() {
    static const File file{.name = "krea2_style_reference.safetensors",
                           .folder = "loras",
                           .url = hub_url(KREA2_STYLE_REF_REPO, "krea2_style_reference.safetensors"),
                           .size = 536'870'912};
    return file;
}

// The first name repeats the name field of KREA2_STYLE_REF_LORA, so renaming the file there means
// changing it here too. The second is another name for the same LoRA, with spaces. Both are in
// lower case.
const NameSet& KREA2_STYLE_REF_ALIASES() {
    static const NameSet names{"krea2_style_reference.safetensors", "krea-2 style reference lora.safetensors"};
    return names;
}

// Here the repository path has a loras/ part that the name field leaves out. The size is again in
// bytes, exactly 297 MiB.
const File& MOSS_EDIT_LORA() {
    static const File file{.name = "moss_image_edit_lora_rank_64_bf16.safetensors",
                           .folder = "loras",
                           .url = hub_url(MOSS, "loras/moss_image_edit_lora_rank_64_bf16.safetensors"),
                           .size = 311'427'072};
    return file;
}

// Holds just the name from MOSS_EDIT_LORA, and has to change together with it.
const NameSet& MOSS_EDIT_LORA_ALIASES() {
    static const NameSet names{"moss_image_edit_lora_rank_64_bf16.safetensors"};
    return names;
}

// The caller passes the name already lower-cased, as the patterns are written in lower case and
// nothing is converted here. For FLUX.2, "flux-2-klein-9b" fails the 4B preset, whose lookahead
// rejects klein when 9b follows, and passes the 9B one; "flux-2-klein" without a size goes to 4B.
bool preset_name_matches(const Preset& preset, std::string_view lower_name) {
    // An empty name_re demands nothing. name_search reports a failed search as not found, which
    // here rejects the name.
    if (!preset.name_re.empty() && !name_search(preset.name_re, lower_name)) return false;
    // In this test a failed search lets the name through, since only a match of name_not_re bars
    // it. "krea2_raw-q6_k.gguf" is barred from Krea 2 Turbo this way. With both patterns empty, as
    // for SDXL, every name passes.
    return preset.name_not_re.empty() || !name_search(preset.name_not_re, lower_name);
}

}  // namespace velmora::catalog
