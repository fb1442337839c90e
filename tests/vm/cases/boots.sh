#!/bin/bash
# In the VM: nothing but a sign that it booted and ran a script.
echo "booted $(uname -r)"
