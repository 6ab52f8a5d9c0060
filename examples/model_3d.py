# Run: (from the folder that holds examples/, with _orvane on the Python path)
#   python3 examples/model_3d.py model_3d.mp4
"""Renders examples/model_3d.rhai: a skinned, animated glTF model next to the
procedural 3D solids, under a title.

The model is built here, in plain Python, as a GLB container (binary glTF)
handed to the script as a base64 data URI in the props: scene scripts never
read model files, the model text itself is the source. Any GLB or glTF JSON
document with embedded buffers works the same way:

    uri = "data:model/gltf-binary;base64," + base64.b64encode(open("x.glb", "rb").read()).decode()

The first argument names the output file (model_3d.mp4 when none is given).
"""
import base64
import json
import math
import os
import struct
import sys

import _orvane

RINGS, SECTORS, HEIGHT, BONES = 24, 14, 4.0, 4
KEYS, LOOP = 17, 2.0  # animation keys over a two-second loop


def tentacle_glb():
    """A tapering tube along y, four bones in a chain, swaying."""
    positions, joints, weights, indices = [], [], [], []
    for i in range(RINGS + 1):
        y = HEIGHT * i / RINGS
        radius = 0.42 * (1.0 - 0.75 * i / RINGS)
        bone = min(int(y), BONES - 1)
        blend = y - bone if bone < BONES - 1 else 0.0  # towards the next bone, smoothly
        for j in range(SECTORS + 1):
            phi = 2 * math.pi * j / SECTORS
            positions += [radius * math.cos(phi), y, radius * math.sin(phi)]
            joints += [bone, min(bone + 1, BONES - 1), 0, 0]
            weights += [1.0 - blend, blend, 0.0, 0.0]
    for i in range(RINGS):
        for j in range(SECTORS):
            a = i * (SECTORS + 1) + j
            b, c, d = a + SECTORS + 1, a + SECTORS + 2, a + 1
            # Wound so that the normal of the first three corners points into
            # the tube: the projection then keeps the faces turned to the viewer.
            indices += [a, c, b, a, d, c]
    inverse_binds = []
    for k in range(BONES):
        inverse_binds += [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -float(k), 0, 1]
    times = [LOOP * n / (KEYS - 1) for n in range(KEYS)]
    sways = []
    for k in range(BONES):
        keys = []
        for t in times:
            angle = 0.42 * math.sin(2 * math.pi * t / LOOP - 0.9 * k)
            twist = 0.25 * math.sin(2 * math.pi * t / LOOP - 0.9 * k + 1.3)
            # about z, then a little about x: q = qz * qx
            cz, sz, cx, sx = math.cos(angle / 2), math.sin(angle / 2), math.cos(twist / 2), math.sin(twist / 2)
            keys += [cz * sx, sz * sx, sz * cx, cz * cx]
        sways.append(keys)

    views, accessors, blob = [], [], b""

    def add(data, fmt, component, count, kind):
        nonlocal blob
        raw = struct.pack("<%d%s" % (len(data), fmt), *data)
        views.append({"buffer": 0, "byteOffset": len(blob), "byteLength": len(raw)})
        accessors.append({"bufferView": len(views) - 1, "componentType": component, "count": count, "type": kind})
        blob += raw
        return len(accessors) - 1

    vertex_count = len(positions) // 3
    pos = add(positions, "f", 5126, vertex_count, "VEC3")
    idx = add(indices, "H", 5123, len(indices), "SCALAR")
    jnt = add(joints, "B", 5121, vertex_count, "VEC4")
    wgt = add(weights, "f", 5126, vertex_count, "VEC4")
    ibm = add(inverse_binds, "f", 5126, BONES, "MAT4")
    key_times = add(times, "f", 5126, KEYS, "SCALAR")
    outputs = [add(keys, "f", 5126, KEYS, "VEC4") for keys in sways]

    nodes = [{"name": "bone%d" % k, "translation": [0, 1.0 if k else 0.0, 0]} for k in range(BONES)]
    for k in range(BONES - 1):
        nodes[k]["children"] = [k + 1]
    document = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": len(blob)}],
        "bufferViews": views,
        "accessors": accessors,
        "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [0.96, 0.45, 0.71, 1.0]}}],
        "meshes": [{"name": "Tentacle", "primitives": [
            {"attributes": {"POSITION": pos, "JOINTS_0": jnt, "WEIGHTS_0": wgt}, "indices": idx, "material": 0}]}],
        "nodes": nodes,
        "skins": [{"joints": list(range(BONES)), "inverseBindMatrices": ibm}],
        "animations": [{"name": "Sway",
                        "channels": [{"sampler": k, "target": {"node": k, "path": "rotation"}} for k in range(BONES)],
                        "samplers": [{"input": key_times, "output": outputs[k]} for k in range(BONES)]}],
    }
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    blob += b"\0" * (-len(blob) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(blob), b"BIN\0") + blob
    return struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else "model_3d.mp4"
    model = "data:model/gltf-binary;base64," + base64.b64encode(tentacle_glb()).decode()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "model_3d.rhai")
    props = {"model": model, "title": "A glTF model in a scene script"}
    _orvane.render_native(output, script=script, props_json=json.dumps(props),
                          width=1280, height=720, duration=120)
    print("wrote", output)


if __name__ == "__main__":
    main()
