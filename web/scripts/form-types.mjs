// The transform that types the server's multipart forms whole, for
// openapi-typescript: the page's generator (generate-api.mjs) and any other
// client typed from the description use it. It takes the caller's own
// TypeScript and generator, so the nodes it makes are theirs.
//
// Two types the generator leaves loose in a multipart form are made exact: a
// part of format "binary" is a Blob (what FormData takes), and
// patternProperties are index signatures over the names they match (the
// generator's own "[key: string]" would also cover, and so exclude, the
// form's other parts, such as the JSON "payload").

// A part name pattern of the server's forms, "^" + literal pieces joined by
// ".+" + "$" (regex specials escaped), as a template literal type:
// "^mask:.+$" is `mask:${string}`. Null for any other pattern.
function templateOf(ts, pattern) {
  if (!pattern.startsWith("^") || !pattern.endsWith("$")) return null;
  const pieces = pattern
    .slice(1, -1)
    .split(".+")
    .map((p) => (/(^|[^\\])[\^$.|?*+()[\]{}]/.test(p) ? null : p.replace(/\\(.)/g, "$1")));
  if (pieces.some((p) => p === null)) return null;
  const [head, ...rest] = pieces;
  if (rest.length === 0) return ts.factory.createLiteralTypeNode(ts.factory.createStringLiteral(head));
  const string = ts.factory.createKeywordTypeNode(ts.SyntaxKind.StringKeyword);
  const spans = rest.map((text, i) =>
    ts.factory.createTemplateLiteralTypeSpan(string, i === rest.length - 1 ? ts.factory.createTemplateTail(text) : ts.factory.createTemplateMiddle(text)),
  );
  return ts.factory.createTemplateLiteralType(ts.factory.createTemplateHead(head), spans);
}

/** openapi-typescript's `transform` option: `ts` is the TypeScript module,
 * `transformSchemaObject` openapi-typescript's export of that name. */
export function formTypes(ts, transformSchemaObject) {
  return function transform(schema, options) {
    if (!options.path?.includes("/multipart~1form-data")) return undefined;
    if (schema.format === "binary") return ts.factory.createTypeReferenceNode("Blob");
    if (schema.type !== "object" || !schema.patternProperties) return undefined;
    const { patternProperties, ...named } = schema;
    const signatures = [];
    for (const [pattern, part] of Object.entries(patternProperties)) {
      const key = templateOf(ts, pattern);
      if (!key) return undefined;
      const parameter = ts.factory.createParameterDeclaration(undefined, undefined, "key", undefined, key);
      signatures.push(ts.factory.createIndexSignature(undefined, [parameter], transformSchemaObject(part, options)));
    }
    return ts.factory.createIntersectionTypeNode([transformSchemaObject(named, options), ts.factory.createTypeLiteralNode(signatures)]);
  };
}
