// 3D in a scene script: a skinned, animated glTF model posed at the frame's
// time, beside the procedural solids, under a title.
//
// Run: (from the folder that holds examples/, with _orvane on the Python path)
//   python3 examples/model_3d.py model_3d.mp4
//
// A model reaches a script as text: glTF JSON, or a data URI of a GLB or glTF
// JSON file ("data:model/gltf-binary;base64,..."); no file is read. Here it
// comes in the props ("model"), which examples/model_3d.py builds before it
// renders this script. Without a model in the props only the solids are drawn.
// The props may also set "title".
//
// The options of gltf and mesh_3d: x, y (frame position), scale (gltf: the
// model's largest extent in pixels, default 100), pitch, yaw, roll (degrees),
// camera_dist (600), wireframe, color, light_x, light_y, light_z; gltf also
// time (seconds, a float) or frame (an integer, over fps); mesh_3d also size,
// rings and sectors (sphere), tube_radius, segs_major and segs_minor (torus).
// cube_3d, sphere_3d and torus_3d take their angles in radians.

fn render(ctx, props) {
    let s = scene();
    let w = ctx.width.to_float();
    let h = ctx.height.to_float();
    let t = ctx.time;

    s.linear_gradient(0.0, 0.0, w, h, 135.0, "#0f172a", "#312e81");

    // The title, top left; text_bold() places its baseline at y.
    let title = if "title" in props { props.title } else { "3D in a scene script" };
    s.text_bold(w * 0.05, h * 0.12, title, h * 0.07, "white");
    s.text(w * 0.05, h * 0.18, "A skinned glTF model, a torus, a sphere and a cube", h * 0.035,
           "rgba(255, 255, 255, 0.7)");

    if "model" in props {
        // The model's own animation loops; a slow turn shows it from the sides.
        s.gltf(props.model, #{
            x: w * 0.3, y: h * 0.58, scale: h * 0.62,
            yaw: 35.0 * (t * 0.8).sin(), pitch: -8.0,
            time: t,
        });
    }

    // A torus tumbling on two axes, and a wireframe sphere.
    s.mesh_3d("torus", #{
        x: w * 0.7, y: h * 0.42, size: h * 0.42,
        pitch: 60.0 + 25.0 * (t * 1.3).sin(), yaw: 70.0 * t,
        color: "#22d3ee", segs_major: 32, segs_minor: 18,
    });
    s.mesh_3d("sphere", #{
        x: w * 0.88, y: h * 0.8, size: h * 0.22, yaw: 40.0 * t,
        wireframe: true, color: "#a3e635", rings: 10, sectors: 16,
    });
    s.cube_3d(w * 0.6, h * 0.8, h * 0.14, 0.6 + 0.9 * t, 0.7 * t, 0.2, "#f59e0b");
    s
}
