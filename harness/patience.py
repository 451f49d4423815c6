"""How long the tests wait for what should happen."""

# Seconds. Every wait polls or is woken the moment its condition holds, so a healthy run never
# waits this long: it only bounds how long a test that has already failed hangs. It has to
# cover a loaded two-core machine running the sanitizer build, where starting a web view alone
# can take tens of seconds.
PATIENCE = 60.0
