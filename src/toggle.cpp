// toggle
