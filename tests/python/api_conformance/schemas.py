"""JSON Schemas of an API description: `$ref`s resolved into its components,
validation (JSON Schema 2020-12) and hypothesis strategies that draw values a
schema accepts."""

import string

from hypothesis import strategies as st
from jsonschema import Draft202012Validator

# Small, printable values keep the requests readable in a failure report.
TEXT = st.text(alphabet=string.ascii_letters + string.digits + "-_. ", min_size=0, max_size=8)
JSON_LEAF = st.none() | st.booleans() | st.integers(-5, 5) | TEXT
ANY_JSON = st.recursive(JSON_LEAF, lambda inner: st.lists(inner, max_size=2) | st.dictionaries(TEXT, inner, max_size=2),
                        max_leaves=4)


class Schemas:
    """The schemas of one description, which `$ref`s point into."""

    def __init__(self, description):
        self.description = description

    def resolve(self, schema):
        while isinstance(schema, dict) and "$ref" in schema:
            node = self.description
            for key in schema["$ref"].removeprefix("#/").split("/"):
                node = node[key]
            schema = node
        return schema

    def validator(self, schema):
        # The description's components stand beside the schema, so that its
        # "#/components/..." references resolve as they are written.
        root = dict(schema) if isinstance(schema, dict) else {"allOf": [schema]}
        root["components"] = self.description.get("components", {})
        return Draft202012Validator(root)

    def errors(self, schema, value):
        """What `value` breaks of `schema`, one text per fault; empty when valid."""
        return [f"{'/'.join(map(str, e.absolute_path)) or '(body)'}: {e.message}"
                for e in self.validator(schema).iter_errors(value)]

    def strategy(self, schema, min_text=0):
        """Values `schema` accepts. `min_text`: the shortest text drawn (path
        parameters must not be empty)."""
        schema = self.resolve(schema)
        if schema is True or not schema:
            return ANY_JSON
        if "const" in schema:
            return st.just(schema["const"])
        if "enum" in schema:
            return st.sampled_from(schema["enum"])
        for key in ("anyOf", "oneOf"):
            if key in schema:
                return st.one_of([self.strategy(s, min_text) for s in schema[key]])
        if "allOf" in schema:
            merged = {k: v for k, v in schema.items() if k != "allOf"}
            for part in schema["allOf"]:
                merged.update(self.resolve(part))
            return self.strategy(merged, min_text)
        kind = schema.get("type")
        if isinstance(kind, list):
            return st.one_of([self.strategy({**schema, "type": k}, min_text) for k in kind])
        return self._typed(kind, schema, min_text)

    def _typed(self, kind, schema, min_text):
        if kind == "string":
            if schema.get("format") == "binary" or schema.get("contentMediaType"):
                return st.just(b"")
            if "pattern" in schema:
                return st.from_regex(schema["pattern"], fullmatch=True).filter(lambda s: len(s) >= min_text)
            low = max(schema.get("minLength", 0), min_text)
            high = max(low, min(schema.get("maxLength", 8), 8))
            return st.text(alphabet=string.ascii_letters + string.digits + "-_.", min_size=low, max_size=high)
        if kind == "integer":
            low = schema.get("minimum", schema.get("exclusiveMinimum", -101) + 1)
            high = schema.get("maximum", schema.get("exclusiveMaximum", low + 201) - 1)
            return st.integers(low, high)
        if kind == "number":
            low = schema.get("minimum", -100.0)
            high = schema.get("maximum", low + 200.0)
            return st.floats(low, high, allow_nan=False, allow_infinity=False,
                             exclude_min="exclusiveMinimum" in schema, exclude_max="exclusiveMaximum" in schema)
        if kind == "boolean":
            return st.booleans()
        if kind == "null":
            return st.none()
        if kind == "array":
            low = schema.get("minItems", 0)
            return st.lists(self.strategy(schema.get("items", {})), min_size=low,
                            max_size=max(low, min(schema.get("maxItems", 2), 2)))
        if kind == "object" or "properties" in schema:
            return self._object(schema)
        return ANY_JSON

    def _object(self, schema):
        props = schema.get("properties", {})
        required = set(schema.get("required", []))
        fixed = {k: self.strategy(v) for k, v in props.items() if k in required}
        optional = {k: self.strategy(v) for k, v in props.items() if k not in required}
        base = st.fixed_dictionaries(fixed, optional=optional)
        extra = schema.get("additionalProperties")
        if not props and isinstance(extra, dict):
            return st.dictionaries(TEXT.filter(bool), self.strategy(extra), max_size=2)
        return base
