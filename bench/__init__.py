"""murmel's performance benchmark (run.py); each measured part in parts/."""
