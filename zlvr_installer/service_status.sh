#!/bin/bash
# Shows whether the local HTTP module runs as the zlv5local user service.

systemctl --user daemon-reload
systemctl --user status zlv5local.service
