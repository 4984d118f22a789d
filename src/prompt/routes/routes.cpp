#include "prompt/routes/routes_internal.hpp"

namespace velmora::prompt {

namespace {
// A data address of the largest fetched picture (40 MiB) fits, with room
// for the form or JSON around it.
constexpr std::size_t MAX_DESCRIBE_BODY = 64u << 20;
}  // namespace

void register_prompt_routes(net::Router& router, const PromptRoutesDeps& deps) {
    const auto& d = router.hold(deps);
    using namespace net::schema;
    const Json assist =
        object({{"text", str(), true, "the prompt to rewrite"},
                {"mode", with_default(one_of({"enhance", "translate"}), "enhance"), false},
                {"template", str(), false, "enhance only: an instruction that replaces the built-in one"},
                {"sampling", with_default(boolean(), true), false, "enhance only: generate with sampling"}});
    const Json answer =
        object({{"text", str(), true}, {"model", str(), true, "the text encoder file that wrote it"}});
    // The readiness refusals every route gives before it runs the model, and
    // the engine's errors, answered 502 with their message.
    const std::vector<net::Answer> not_ready = {
        refusal(503, "Движок генерации не подключён"),
        refusal(422, "Сначала скачайте модель Qwen3-VL 4B (Настройки → Датасет для LoRA или Krea 2)"),
        refusal(422, "Обновите движок генерации: нужен узел TextGenerate"),
        refusal(502, "the engine's error message")};
    const auto with = [](std::vector<net::Answer> answers, std::initializer_list<net::Answer> more) {
        answers.insert(answers.end(), more);
        return answers;
    };
    const std::vector<net::Answer> assist_refusals =
        with(not_ready, {refusal(422, "Введите текст промпта"), refusal(422, "Неизвестный режим")});
    router.post(
        "/api/prompt/describe", [&d](net::Request& req) { return detail::prompt_describe(req, d); },
        {.name = "prompt_describe",
         .summary = "Describe a picture as an image-generation prompt with the local vision-language model",
         .max_body = MAX_DESCRIBE_BODY,
         .doc = {.json = object({{"library_id", str(), false, "a library item id; wins over url"},
                                 {"url", str(), false, "a data:image/ address or a public http(s) address"}}),
                 .form = {{"file", binary(), true, "the picture file"}},
                 .answer = answer,
                 .answers = with(
                     not_ready, {refusal(422, "Файл изображения не передан"),
                                 refusal(404, "Изображение не найдено в библиотеке"),
                                 refusal(422, "Передайте файл или ссылку на изображение"),
                                 refusal(400, "Only http(s) links"), refusal(400, "Cannot resolve host"),
                                 refusal(403, "Forbidden target address"), refusal(502, "Too many redirects"),
                                 refusal(502, "The site answered <status>"),
                                 refusal(502, "Could not download the image: <reason>"),
                                 refusal(413, "The image is too large"),
                                 refusal(400, "Не удалось загрузить изображение (<status>)"),
                                 refusal(422, "Пустой файл изображения"),
                                 refusal(400, "Не удалось прочитать изображение: <reason>"),
                                 refusal(500, "Модель не вернула описание")})}});
    router.post("/api/prompt/assist", [&d](net::Request& req) { return detail::prompt_assist(req, d); },
                {.name = "prompt_assist",
                 .summary = "Enhance a prompt or translate it into English with the local model",
                 .doc = {.json = assist,
                         .answer = answer,
                         .answers = with(assist_refusals, {refusal(500, "Модель не вернула текст")})}});
    router.post(
        "/api/prompt/assist/stream", [&d](net::Request& req) { return detail::prompt_assist_stream(req, d); },
        {.name = "prompt_assist_stream",
         .summary = "Enhance or translate a prompt, streamed as server-sent events of the text so far",
         .doc = {.json = assist, .answer_type = "text/event-stream", .answers = assist_refusals}});
}

}  // namespace velmora::prompt
