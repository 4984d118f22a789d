"""Velmora Text Generate (Stream): generates text with the engine's text model
and, while it generates, sends the cleaned partial text to the engine's
WebSocket clients as the event "velmora_text_stream" {stream_id, text}. The
cleaned final text is the node's output and its user-interface output, so the
run's history holds it too.
"""

_EVENT = "velmora_text_stream"
_FENCE = "```"
_QUOTES = "\"'"


def _strip_thinking_and_quotes(text):
    """The text a person sees: no think block, no wrapping code fence, no
    wrapping quotes (an opening quote whose partner has not arrived yet goes
    too)."""
    _, closed, after = text.partition("</think>")
    if closed:
        text = after
    elif text.lstrip().startswith("<think>"):
        text = ""
    text = text.strip()
    if text.startswith(_FENCE):
        lines = [line for line in text.splitlines() if not line.strip().startswith(_FENCE)]
        text = "\n".join(lines).strip()
    if len(text) >= 2 and text[0] in _QUOTES and text[-1] == text[0]:
        text = text[1:-1].strip()
    elif text and text[0] in _QUOTES:
        text = text[1:].lstrip()
    return text


def _prompt_server():
    try:
        from server import PromptServer
        return PromptServer.instance
    except Exception:
        return None


def _text_model(clip):
    """The text model whose sample_token is wrapped while it generates."""
    stage = getattr(clip, "cond_stage_model", None)
    if stage is None:
        return None
    name = getattr(stage, "clip", None)
    if not name:
        return None
    return getattr(getattr(stage, name, None), "transformer", None)


def _stop_tokens(model):
    config = getattr(getattr(model, "model", None), "config", None)
    return set(getattr(config, "stop_tokens", None) or ())


class VelmoraTextGenerateStream:
    @classmethod
    def INPUT_TYPES(cls):
        return {
            "required": {
                "clip": ("CLIP",),
                "prompt": ("STRING", {"default": "", "multiline": True}),
                "system_prompt": ("STRING", {"default": "", "multiline": True, "forceInput": True}),
                "max_length": ("INT", {"default": 320, "min": 1, "max": 4096}),
                "do_sample": ("BOOLEAN", {"default": True}),
                "temperature": ("FLOAT", {"default": 0.7, "min": 0.01, "max": 2.0, "step": 0.01}),
                "top_k": ("INT", {"default": 50, "min": 0, "max": 1000}),
                "top_p": ("FLOAT", {"default": 0.92, "min": 0.0, "max": 1.0, "step": 0.01}),
                "min_p": ("FLOAT", {"default": 0.05, "min": 0.0, "max": 1.0, "step": 0.01}),
                "repetition_penalty": ("FLOAT", {"default": 1.06, "min": 0.0, "max": 5.0, "step": 0.01}),
                "seed": ("INT", {"default": 0, "min": 0, "max": 18446744073709551615}),
                "stream_id": ("STRING", {"default": ""}),
            }
        }

    RETURN_TYPES = ("STRING",)
    RETURN_NAMES = ("text",)
    FUNCTION = "execute"
    OUTPUT_NODE = True
    CATEGORY = "velmora/text"

    def execute(self, clip, prompt, system_prompt, max_length, do_sample, temperature, top_k, top_p,
                min_p, repetition_penalty, seed, stream_id):
        tokens = clip.tokenize(prompt, skip_template=False, min_length=1, thinking=False,
                               system_prompt=system_prompt)
        model, saved = None, None
        collected, last_sent = [], [""]
        try:
            model = _text_model(clip)
            if model is not None and hasattr(model, "sample_token") and stream_id:
                server = _prompt_server()
                if server is not None:
                    stop = _stop_tokens(model)
                    saved = model.sample_token

                    def _wrapped_sample(*args, **kwargs):
                        token = saved(*args, **kwargs)
                        # Streaming never changes generation: its own
                        # failures only cost this token's event.
                        try:
                            token_id = int(token.flatten()[0])
                            if token_id not in stop:
                                collected.append(token_id)
                                partial = _strip_thinking_and_quotes(clip.decode(collected))
                                if partial and partial != last_sent[0]:
                                    last_sent[0] = partial
                                    server.send_sync(_EVENT, {"stream_id": stream_id, "text": partial})
                        except Exception:
                            pass
                        return token

                    model.sample_token = _wrapped_sample
            generated = clip.generate(tokens, do_sample=do_sample, max_length=max_length,
                                      temperature=temperature, top_k=top_k, top_p=top_p, min_p=min_p,
                                      repetition_penalty=repetition_penalty, seed=seed,
                                      presence_penalty=0.0, mtp=False)
        finally:
            if model is not None and saved is not None:
                model.sample_token = saved
        text = _strip_thinking_and_quotes(clip.decode(generated))
        return {"ui": {"text": [text]}, "result": (text,)}


NODE_CLASS_MAPPINGS = {"VelmoraTextGenerateStream": VelmoraTextGenerateStream}
NODE_DISPLAY_NAME_MAPPINGS = {"VelmoraTextGenerateStream": "Velmora Text Generate (Stream)"}
