-- Cameras through libcamera alone: wireplumber's V4L2 monitor off, as on
-- desktops that leave USB and laptop cameras to libcamera.
v4l2_monitor.enabled = false
