// A GLB's bytes into three.js objects, with three.js's own glTF loader.
// Its textures are decoded through an image element: the loader's default
// fetches the blob: URL of each embedded picture, which the page's policy
// (connections to this server only) refuses, while pictures from blob: URLs
// are allowed.
import { TextureLoader, type Object3D } from "three";
import { GLTFLoader, type GLTFParser } from "three/examples/jsm/loaders/GLTFLoader.js";

const loader = new GLTFLoader();
loader.register((parser: GLTFParser) => {
  parser.textureLoader = new TextureLoader(parser.options.manager);
  return { name: "velmora_image_textures" };
});

/** The scene of the GLB in `bytes`; throws when it is no GLB it can read. */
export async function parseGlb(bytes: ArrayBuffer): Promise<Object3D> {
  const gltf = await loader.parseAsync(bytes, "");
  return gltf.scene;
}
