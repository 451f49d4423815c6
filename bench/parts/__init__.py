"""The measured parts of the benchmark: each module's measure(ctx) runs its starts and returns
its rows of the table (bench/table.py), adding what went wrong to ctx.notes. A new part is a
module here and an entry in PARTS."""
from bench.parts import memory, paint, ready, rendering, save, scale, startup, streaming

PARTS = {"startup": startup.measure, "paint": paint.measure, "memory": memory.measure, "save": save.measure, "scale": scale.measure,
         "streaming": streaming.measure, "rendering": rendering.measure, "ready": ready.measure}
